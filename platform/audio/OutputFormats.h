// The formats of sound the outputs play, as one table of refusals: the XAudio2 voices and DirectSound
// buffers refuse a format by it, and zolk-sound refuses, with the same reason, to write a sound that
// the player would refuse to play.
#pragma once

#include "platform/audio/AudioSamples.h"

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

// The sound load refuses a format without a byte rate before any output sees it (its length in
// seconds is worked out by it); the outputs refuse it alike.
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
    {"it gives no bytes per second",
     [](const Win32::WAVEFORMATEX& format, const OUTPUT_RATES&) { return format.nAvgBytesPerSec == 0; }},
};

// Why an output of the rates refuses the format (the first rule it breaks), or null when it plays it.
inline const char* OutputFormatRefusal(const Win32::WAVEFORMATEX& format, const OUTPUT_RATES& rates) {
    for (const OUTPUT_FORMAT_RULE& rule : OutputFormatRules)
        if (rule.Breaks(format, rates)) return rule.Refusal;
    return nullptr;
}

} // namespace Audio
