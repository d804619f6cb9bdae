// Music-like test material for the sound benchmarks: what games play, not
// sines or silence.
#pragma once

#include <cmath>
#include <random>

// A melody of notes with harmonics and decay, a bass
// line, and a little noise, in stereo.
inline void FillMusic(float** buffer, int at, int frames, int rate, std::mt19937& noise) {
    std::uniform_real_distribution<float> hiss(-0.02f, 0.02f);
    static const double scale[8] = {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25};
    for (int i = 0; i < frames; ++i) {
        const int n = at + i;
        const double t = static_cast<double>(n) / rate;
        const int note = (n / (rate / 4)) % 29;
        const double f = scale[(note * 5) % 8];
        const double since = static_cast<double>(n % (rate / 4)) / rate;
        const double envelope = std::exp(-since * 6.0);
        double melody = 0;
        for (int h = 1; h <= 5; ++h) melody += std::sin(2 * M_PI * f * h * t) / (h * 1.5);
        const double bass = 0.3 * std::sin(2 * M_PI * scale[(n / rate) % 8] / 4 * t);
        buffer[0][i] = static_cast<float>(0.35 * envelope * melody + bass + hiss(noise));
        buffer[1][i] = static_cast<float>(0.30 * envelope * melody + 0.8 * bass + hiss(noise));
    }
}
