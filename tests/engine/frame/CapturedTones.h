// Pure tones in the player's sound capture (ZOLK_AUDIO_CAPTURE: 16-bit stereo WAVE at 44,100 Hz):
// where each is heard, by a Goertzel filter over 40 ms under a Hann window, in steps of 10 ms.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace CapturedTones {

constexpr int Rate = 44100;
constexpr std::size_t StepSamples = Rate / 100;
constexpr std::size_t WindowSamples = Rate / 25;

// One side (0 left, 1 right) of the capture file's bytes, full scale 1.
inline std::vector<float> Side(const std::string& capture, int side) {
    const std::size_t first = 44 + 2 * static_cast<std::size_t>(side);
    std::vector<float> samples(capture.size() > first + 1 ? (capture.size() - first - 2) / 4 + 1 : 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(capture.data()) + first;
    float* out = samples.data();
    for (std::size_t n = 0; n < samples.size(); ++n, bytes += 4)
        out[n] = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8) / 32768.0f;
    return samples;
}

// The tone's amplitude in each step from the sample first on, of the windows that end by the sample end.
inline std::vector<double> Amplitudes(const std::vector<float>& samples, std::size_t first, std::size_t end,
                                      double frequency) {
    static const std::vector<double> hann = [] {
        std::vector<double> window(WindowSamples);
        for (std::size_t k = 0; k < WindowSamples; ++k)
            window[k] = 0.5 - 0.5 * std::cos(2 * M_PI * k / WindowSamples);
        return window;
    }();
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / Rate);
    std::vector<double> amplitudes;
    end = std::min(end, samples.size());
    // Through plain pointers: the tests' code is not optimised, and element access through the
    // vectors was most of the analysis's time.
    const double* window = hann.data();
    for (std::size_t at = first; at + WindowSamples <= end; at += StepSamples) {
        const float* x = samples.data() + at;
        double s1 = 0, s2 = 0;
        for (std::size_t k = 0; k < WindowSamples; ++k) {
            const double s0 = x[k] * window[k] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        amplitudes.push_back(4 * std::sqrt(std::max(power, 0.0)) / WindowSamples);
    }
    return amplitudes;
}

// The stretches of at least 50 ms in which the tone is heard, from the sample first to the sample end:
// at least half as loud as its loudest there, which must be clearly audible (shorter stretches are the
// spread of other sounds' starts). Each is [start, end) in steps from first.
inline std::vector<std::pair<int, int>> Runs(const std::vector<float>& samples, std::size_t first,
                                             std::size_t end, double frequency) {
    const std::vector<double> amplitudes = Amplitudes(samples, first, end, frequency);
    const double loudest = amplitudes.empty() ? 0 : *std::max_element(amplitudes.begin(), amplitudes.end());
    std::vector<std::pair<int, int>> runs;
    if (loudest < 0.01) return runs;
    const int steps = static_cast<int>(amplitudes.size());
    for (int start = 0; start < steps;) {
        if (amplitudes[start] < loudest / 2) {
            ++start;
            continue;
        }
        int end = start;
        while (end < steps && amplitudes[end] >= loudest / 2) ++end;
        if (end - start >= 5) runs.emplace_back(start, end);
        start = end;
    }
    return runs;
}

} // namespace CapturedTones
