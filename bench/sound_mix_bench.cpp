// The software mixer rendering one second of output (100 device periods of
// 10 ms, 16-bit stereo at 44,100 Hz) from 32 playing sounds of game-like
// material (two-partial tones at different volumes and pans), next to SDL
// mixing the same sounds with SDL_MixAudioFormat (and, for sounds at another
// rate, SDL_AudioStream to convert them first). SDL has one volume per sound
// and no pan. The counter core_share_% is the share of one core that one
// second of output takes.
#include "VaSound.h"
#include "VaSoundBuffer.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace VaVor;

namespace {

// Mixes the same generated sounds through the software mixer and through SDL, one 10 ms period at
// a time. MakeSounds produces the material. For the software mixer, MixerScope fills in the global
// mixer state, loads each sound into a buffer slot and starts it, after which SoftMixRender is
// called period by period. The SDL side does by hand what that needs: tracking positions, wrapping
// round, converting rates and turning decibels into a volume. One benchmark iteration is one
// second of output, which the core share counter relies on.
constexpr int SoundCount = 32;
// 441 frames at 44,100 Hz are 10 ms, so 100 periods make exactly one second.
constexpr int Period = 441;
constexpr int PeriodsPerSecond = 100;

struct SoundData {
    int Rate;
    std::vector<std::int16_t> Samples; // stereo, 2 s
    int Volume;                        // hundredths of a decibel
    int Pan;
};

std::vector<SoundData> MakeSounds(bool mixedRates) {
    std::vector<SoundData> sounds;
    for (int s = 0; s < SoundCount; ++s) {
        SoundData sound;
        // With mixed rates, the odd-numbered sounds, 16 of the 32, run at 22,050 Hz.
        sound.Rate = mixedRates && s % 2 == 1 ? 22050 : 44100;
        const int frames = sound.Rate * 2;
        // The 3 * s term separates sounds that share a remainder: sounds 1 and 8 get 223 and 244
        // Hz. The highest is 851 Hz, whose second partial of about 2,298 Hz still lies well below
        // half of either rate.
        const double frequency = 110.0 * (1 + s % 7) + 3 * s;
        for (int f = 0; f < frames; ++f) {
            const double t = static_cast<double>(f) / sound.Rate;
            const double value =
                0.7 * std::sin(2 * M_PI * frequency * t) + 0.3 * std::sin(2 * M_PI * frequency * 2.7 * t);
            // The partials' weights add up to 1, so a sample stays within 1,800 on the left and
            // 1,700 on the right, which leaves headroom for summing many sounds.
            sound.Samples.push_back(static_cast<std::int16_t>(value * 1800));
            sound.Samples.push_back(static_cast<std::int16_t>(value * 1700));
        }
        // Volumes step from 0 to -1,200 and pans from -4,000 to 4,000. Sound 7 gets -600 and
        // 3,000.
        sound.Volume = -(s % 5) * 300;
        sound.Pan = (s % 9 - 4) * 1000;
        sounds.push_back(std::move(sound));
    }
    return sounds;
}

// The mixer's state as a 16-bit stereo output sets it up.
struct MixerScope {
    // Writes to global mixer state, so only one of these may exist at a time. The lock and the
    // play list must be ready before Add starts a sound.
    MixerScope() {
        BuildSoundTables();
        InitTrackedLock(&SoftMixLock);
        ResListInit3(&SoftMixPlayListHead, &SoftMixPlayListTail);
        SoftMixState.Channels = 2;
        SoftMixState.SampleRate = 44100;
        // Two channels of 2 bytes each; it has to agree with the channel count and container bits.
        SoftMixState.BlockAlign = 4;
        SoftMixState.ContainerBits = 16;
        SoftMixState.ValidBits = 16;
        SoftMixState.FloatOutput = 0;
        SoftMixState.ReleaseLength = 22050;
        SoftMixState.SoftMixEnabled = 1;
        SetupSoftMixBuffer(0, Period);
    }
    ~MixerScope() {
        // Slots are released while the lock and the mix buffer still exist. The slot objects
        // themselves are freed only after this body ends, when the Slots member is destroyed.
        for (auto& slot : Slots) SndBufRelease(slot.get());
        FreeSoftMixBuffer();
        SoftMixState.SoftMixEnabled = 0;
        DeleteTrackedLock(&SoftMixLock);
    }
    void Add(const SoundData& sound) {
        // Rate * 4 is bytes per second and the 4 after it bytes per frame, both following from
        // 16-bit stereo.
        Win32::WAVEFORMATEX format{Win32::WAVE_FORMAT_PCM,
                                   2,
                                   static_cast<Win32::DWORD>(sound.Rate),
                                   static_cast<Win32::DWORD>(sound.Rate * 4),
                                   4,
                                   16,
                                   0};
        // Allocated separately so that a slot's address stays the same when the vector grows, as
        // the slot goes on playing after this function returns.
        Slots.push_back(std::make_unique<SOUND_BUFFER_SLOT>());
        SOUND_BUFFER_SLOT* slot = Slots.back().get();
        const auto bytes = static_cast<std::uint32_t>(sound.Samples.size() * 2);
        SndBufCreate(slot, bytes, &format, nullptr, 0);
        void* p1 = nullptr;
        void* p2 = nullptr;
        std::uint32_t l1 = 0, l2 = 0;
        // Asks for the whole buffer from offset 0, so there is no wrap to split it and the copy
        // needs only the first of the two parts.
        SndBufLock(slot, 0, bytes, &p1, &l1, &p2, &l2);
        std::memcpy(p1, sound.Samples.data(), l1);
        SndBufSetVolume(slot, sound.Volume);
        SndBufSetPan(slot, sound.Pan);
        SndBufPlay(slot, 1);
    }
    std::vector<std::unique_ptr<SOUND_BUFFER_SLOT>> Slots;
};

void Ours(benchmark::State& state, bool mixedRates) {
    const std::vector<SoundData> sounds = MakeSounds(mixedRates);
    MixerScope mixer;
    for (const SoundData& sound : sounds) mixer.Add(sound);
    std::vector<std::int16_t> block(Period * 2);
    for (auto _ : state) {
        for (int p = 0; p < PeriodsPerSecond; ++p) {
            // The two pointers lie one sample apart and a frame takes 4 bytes, so left and right
            // end up alternating in the block.
            SoftMixRender(block.data(), block.data() + 1, 4, Period);
            benchmark::DoNotOptimize(block.data());
        }
    }
    // An iteration is one second of audio, so the percentage is 100 times the seconds spent per
    // iteration. The rate flag divides iterations / 100 by the time, and the invert flag turns
    // that over: 1,000 iterations in 2 s give 10 / 2 = 5, inverted 0.2 %.
    state.counters["core_share_%"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Sdl(benchmark::State& state, bool mixedRates) {
    const std::vector<SoundData> sounds = MakeSounds(mixedRates);
    SDL_Init(0);
    // Each sound as 44,100 Hz data: sounds at another rate go through an audio stream per period.
    std::vector<SDL_AudioStream*> streams;
    // A null entry marks a sound already at the output rate. The streams last for the whole run,
    // so a conversion continues smoothly from one period to the next.
    for (const SoundData& sound : sounds)
        streams.push_back(sound.Rate == 44100
                              ? nullptr
                              : SDL_NewAudioStream(AUDIO_S16SYS, 2, sound.Rate, AUDIO_S16SYS, 2, 44100));
    // Read positions in frames, not samples, hence the factor of 2 at each use.
    std::vector<std::size_t> positions(sounds.size(), 0);
    std::vector<std::int16_t> block(Period * 2);
    std::vector<std::int16_t> converted(Period * 2);
    for (auto _ : state) {
        for (int p = 0; p < PeriodsPerSecond; ++p) {
            // SDL_MixAudioFormat adds to what is already there, so each period has to start from
            // silence.
            std::memset(block.data(), 0, block.size() * 2);
            for (std::size_t s = 0; s < sounds.size(); ++s) {
                const SoundData& sound = sounds[s];
                // Turns hundredths of a decibel into SDL's scale, where 128 is full volume: -600
                // gives 128 * 10^-0.3, cut to 64, and -1,200 gives 32.
                const int volume = static_cast<int>(128 * std::pow(10.0, sound.Volume / 2000.0));
                const std::size_t frames = sound.Samples.size() / 2;
                const std::int16_t* source = nullptr;
                if (streams[s] == nullptr) {
                    // Wraps when less than a period is left. These sounds hold 88,200 frames,
                    // exactly 200 periods, so no frame is skipped.
                    if (positions[s] + Period > frames) positions[s] = 0;
                    source = &sound.Samples[positions[s] * 2];
                    positions[s] += Period;
                } else {
                    // Feeds the stream until a full period of 1,764 bytes is ready. A resampler
                    // can hold input back, and 220 frames at half the rate make only about 440 of
                    // the 441 needed, so one pass may not be enough.
                    while (SDL_AudioStreamAvailable(streams[s]) < Period * 4) {
                        const int take = Period / 2;
                        // 44,100 frames don't divide by 220: after 200 pieces the position is
                        // 44,000, the next piece wouldn't fit, and reading restarts at 0.
                        if (positions[s] + take > frames) positions[s] = 0;
                        SDL_AudioStreamPut(streams[s], &sound.Samples[positions[s] * 2], take * 4);
                        positions[s] += take;
                    }
                    // Takes exactly one period; anything beyond it stays in the stream for the
                    // next.
                    SDL_AudioStreamGet(streams[s], converted.data(), Period * 4);
                    source = converted.data();
                }
                // Adds the sound at its volume, clamping sums that leave the 16-bit range.
                SDL_MixAudioFormat(reinterpret_cast<Uint8*>(block.data()),
                                   reinterpret_cast<const Uint8*>(source), AUDIO_S16SYS, Period * 4, volume);
            }
            benchmark::DoNotOptimize(block.data());
        }
    }
    for (SDL_AudioStream* stream : streams)
        if (stream != nullptr) SDL_FreeAudioStream(stream);
    state.counters["core_share_%"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// BENCHMARK takes a function whose only parameter is the state, so these small wrappers fix the
// mixedRates flag.
void Mix32Sounds_ours(benchmark::State& state) {
    Ours(state, false);
}
void Mix32Sounds_SDL(benchmark::State& state) {
    Sdl(state, false);
}
void Mix32SoundsMixedRates_ours(benchmark::State& state) {
    Ours(state, true);
}
void Mix32SoundsMixedRates_SDL(benchmark::State& state) {
    Sdl(state, true);
}

} // namespace

BENCHMARK(Mix32Sounds_ours)->Name("Mix32Sounds/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Mix32Sounds_SDL)->Name("Mix32Sounds/SDL")->Unit(benchmark::kMillisecond);
BENCHMARK(Mix32SoundsMixedRates_ours)->Name("Mix32SoundsMixedRates/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Mix32SoundsMixedRates_SDL)->Name("Mix32SoundsMixedRates/SDL")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
