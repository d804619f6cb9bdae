// The formats of sound the outputs play, as one table of refusals that the XAudio2 voices and
// DirectSound buffers refuse a format by; and the formats the player plays: those its sound load takes
// and its output (XAudio2) plays, by which zolk-sound refuses, with the same reason, to write a sound
// that the player would refuse to play.
#pragma once

#include "platform/audio/AudioSamples.h"
#include "platform/audio/XAudio2.h"

namespace Audio {

// The sample rates an output plays, in Hz.
struct OUTPUT_RATES {
    Win32::DWORD Lowest, Highest;
};

// Channels an output plays: mixed down to two sides above two (StereoDownmix).
constexpr int MaxOutputChannels = MaxDownmixChannels;

struct OUTPUT_FORMAT_RULE {
    const char* Refusal; // what a format that breaks the rule is refused for
    bool (*Breaks)(const Win32::WAVEFORMATEX& format, const OUTPUT_RATES& rates);
};

inline constexpr OUTPUT_FORMAT_RULE OutputFormatRules[] = {
    {"its samples are neither PCM of 8, 16, 24 or 32 bits nor floats of 32 bits",
     [](const Win32::WAVEFORMATEX& format, const OUTPUT_RATES&) { return SampleBytes(format) == 0; }},
    {"it has no channels or more than 8",
     [](const Win32::WAVEFORMATEX& format, const OUTPUT_RATES&) {
         return format.nChannels == 0 || format.nChannels > MaxOutputChannels;
     }},
    {"its block align is not its channels' samples",
     [](const Win32::WAVEFORMATEX& format, const OUTPUT_RATES&) {
         return format.nBlockAlign != format.nChannels * SampleBytes(format);
     }},
    {"its sample rate lies outside the rates the output plays",
     [](const Win32::WAVEFORMATEX& format, const OUTPUT_RATES& rates) {
         return format.nSamplesPerSec < rates.Lowest || format.nSamplesPerSec > rates.Highest;
     }},
};

// Why an output of the rates refuses the format (the first rule it breaks), or null when it plays it.
inline const char* OutputFormatRefusal(const Win32::WAVEFORMATEX& format, const OUTPUT_RATES& rates) {
    for (const OUTPUT_FORMAT_RULE& rule : OutputFormatRules)
        if (rule.Breaks(format, rates)) return rule.Refusal;
    return nullptr;
}

// Why the sound load refuses a decoded sound's format before any output sees it, or null: a format
// that gives no frame size, or no byte rate (by which the load works out a sound's length in seconds).
inline const char* SoundLoadFormatRefusal(const Win32::WAVEFORMATEX& format) {
    if (format.nBlockAlign == 0) return "it gives no block align";
    if (format.nAvgBytesPerSec == 0) return "it gives no bytes per second";
    return nullptr;
}

// The player plays its sounds through XAudio2 voices, at the rates they take.
inline constexpr OUTPUT_RATES PlayerOutputRates{Win32::XAUDIO2_MIN_SAMPLE_RATE,
                                                Win32::XAUDIO2_MAX_SAMPLE_RATE};

// Why the player refuses to play a decoded sound of the format (its sound load's refusal, else its
// output's), or null when it plays it.
inline const char* PlayerFormatRefusal(const Win32::WAVEFORMATEX& format) {
    if (const char* refusal = SoundLoadFormatRefusal(format)) return refusal;
    return OutputFormatRefusal(format, PlayerOutputRates);
}

} // namespace Audio
