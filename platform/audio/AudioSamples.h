// Sample reading shared by the voice and buffer stand-ins: one frame of PCM
// (8-bit unsigned, 16, 24 or 32-bit signed, or 32-bit float) as a float pair,
// ±1.0 being full scale. Mono goes to both sides; three to eight channels are
// mixed down to two (StereoDownmix) by where the wave order puts them, as the
// formats handed to the stand-ins are plain PCM or float, without a mask: a
// decoder that reads a file's mask hands its channels out in the places the wave
// order has for them, or mixed to two sides (OutputMix). Of more channels the
// first two are taken.
#pragma once

#include "platform/audio/AudioFormat.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace Audio {

// 0 for formats the stand-ins cannot read.
inline int SampleBytes(const Win32::WAVEFORMATEX& format) {
    const bool isFloat = format.wFormatTag == Win32::WAVE_FORMAT_IEEE_FLOAT;
    if (format.wFormatTag != Win32::WAVE_FORMAT_PCM && !isFloat) return 0;
    if (isFloat) return format.wBitsPerSample == 32 ? 4 : 0;
    switch (format.wBitsPerSample) {
    case 8:
    case 16:
    case 24:
    case 32:
        return format.wBitsPerSample / 8;
    default:
        return 0;
    }
}

inline float ReadSample(const unsigned char* at, int bytes, bool isFloat) {
    switch (bytes) {
    case 1:
        return (static_cast<int>(at[0]) - 128) * (1.0f / 128.0f);
    case 2:
        return static_cast<std::int16_t>(at[0] | (at[1] << 8)) * (1.0f / 32768.0f);
    case 3: {
        const std::int32_t value = static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) << 8 |
                                                             static_cast<std::uint32_t>(at[1]) << 16 |
                                                             static_cast<std::uint32_t>(at[2]) << 24);
        return static_cast<float>(value / 256) * (1.0f / 8388608.0f);
    }
    default: {
        const std::uint32_t bits =
            static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
            static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
        if (isFloat) {
            float value;
            std::memcpy(&value, &bits, 4);
            return value == value ? value : 0.0f;
        }
        return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(bits)) *
                                  (1.0 / 2147483648.0));
    }
    }
}

// ---- The down-mix to two sides ----

// The share of one channel in the left and the right side of a down-mix.
struct StereoWeight {
    float Left, Right;
};

constexpr bool operator==(const StereoWeight& a, const StereoWeight& b) {
    return a.Left == b.Left && a.Right == b.Right;
}

// The most channels that are mixed down; of more, the first two are taken.
constexpr int MaxDownmixChannels = 8;

// Where the channels of a count that is mixed down lie when no mask says, in the wave order: 3 front
// left, right, centre; 4 front left, right, back left, right; 5 front left, right, centre, back left,
// right; 6 front left, right, centre, low frequencies, back left, right; 7 front left, right,
// centre, low frequencies, back centre, side left, right; 8 front left, right, centre, low
// frequencies, back left, right, side left, right. 0 for other counts.
constexpr std::uint32_t WaveOrderMask(int channels) {
    using namespace Win32;
    constexpr std::uint32_t Front = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT,
                            Back = SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT,
                            Side = SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
    switch (channels) {
    case 3:
        return Front | SPEAKER_FRONT_CENTER;
    case 4:
        return Front | Back;
    case 5:
        return Front | SPEAKER_FRONT_CENTER | Back;
    case 6:
        return Front | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY | Back;
    case 7:
        return Front | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_CENTER | Side;
    case 8:
        return Front | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY | Back | Side;
    default:
        return 0;
    }
}

// Where each speaker position of a mask sounds on two sides, by bit: front positions on their side
// whole; centres on both sides, and back, side and top back positions on their own side, at -3 dB;
// the low frequencies left out.
constexpr float HalfPower = 0.70710678f; // -3 dB
inline constexpr StereoWeight SpeakerWeights[] = {
    {1, 0},                 // front left
    {0, 1},                 // front right
    {HalfPower, HalfPower}, // front centre
    {0, 0},                 // low frequencies
    {HalfPower, 0},         // back left
    {0, HalfPower},         // back right
    {1, 0},                 // front left of centre
    {0, 1},                 // front right of centre
    {HalfPower, HalfPower}, // back centre
    {HalfPower, 0},         // side left
    {0, HalfPower},         // side right
    {HalfPower, HalfPower}, // top centre
    {1, 0},                 // top front left
    {HalfPower, HalfPower}, // top front centre
    {0, 1},                 // top front right
    {HalfPower, 0},         // top back left
    {HalfPower, HalfPower}, // top back centre
    {0, HalfPower},         // top back right
};

// The positions of a count's channels: the mask's where it names one known position per channel,
// else (no mask, one of another count or of unknown positions) the wave order's.
constexpr std::uint32_t ChannelPositions(int channels, std::uint32_t mask) {
    const bool named =
        mask != 0 && (mask >> std::size(SpeakerWeights)) == 0 && std::popcount(mask) == channels;
    return named ? mask : WaveOrderMask(channels);
}

// The weights of each of channels at the mask's positions (ChannelPositions) in the two sides, into
// weights (channels entries). Mono sounds whole on both sides and two channels each whole on its own
// side, whatever the mask; three to eight channels are mixed down by their positions' SpeakerWeights,
// each divided by the larger of the two sides' sums of weights where that passes 1 (as down-mixers
// scale for integer output): no sum of channels at full scale passes full scale, and the channels
// keep their balance. Of more channels the first two are taken, each on its own side.
constexpr void StereoDownmix(int channels, std::uint32_t mask, StereoWeight* weights) {
    if (channels < 3 || channels > MaxDownmixChannels) {
        for (int c = 0; c < channels; ++c)
            weights[c] = {c == 0 ? 1.0f : 0.0f, c == 1 || channels == 1 ? 1.0f : 0.0f};
        return;
    }
    std::uint32_t positions = ChannelPositions(channels, mask);
    double left = 0, right = 0;
    for (int c = 0; c < channels; ++c) {
        weights[c] = SpeakerWeights[std::countr_zero(positions)];
        positions &= positions - 1;
        left += weights[c].Left;
        right += weights[c].Right;
    }
    const double largest = left > right ? left : right;
    if (largest <= 1) return;
    for (int c = 0; c < channels; ++c)
        weights[c] = {static_cast<float>(weights[c].Left / largest),
                      static_cast<float>(weights[c].Right / largest)};
}

// The down-mix of each count's wave order (StereoDownmix without a mask), made once; null for the
// counts that are not mixed down.
inline const StereoWeight* WaveOrderDownmix(int channels) {
    static constexpr auto Tables = [] {
        std::array<std::array<StereoWeight, MaxDownmixChannels>, MaxDownmixChannels - 2> tables{};
        for (int n = 3; n <= MaxDownmixChannels; ++n) StereoDownmix(n, 0, tables[n - 3].data());
        return tables;
    }();
    return channels >= 3 && channels <= MaxDownmixChannels ? Tables[channels - 3].data() : nullptr;
}

// The channels at the mask's positions that stand in for the count's wave order: order[i] is the
// channel that has the place of the wave order's channel i in the down-mix (a side channel for a back
// one, the back centre for the front centre). False when no order of the channels has the wave
// order's down-mix. Counts that are not mixed down keep their order.
constexpr bool WaveOrderPlacement(int channels, std::uint32_t mask, int* order) {
    for (int c = 0; c < channels; ++c) order[c] = c;
    if (channels < 3 || channels > MaxDownmixChannels) return true;
    int positions[MaxDownmixChannels] = {};
    std::uint32_t bits = ChannelPositions(channels, mask);
    for (int c = 0; c < channels; ++c, bits &= bits - 1) positions[c] = std::countr_zero(bits);
    bool taken[MaxDownmixChannels] = {};
    std::uint32_t wave = WaveOrderMask(channels);
    for (int slot = 0; slot < channels; ++slot, wave &= wave - 1) {
        const StereoWeight& place = SpeakerWeights[std::countr_zero(wave)];
        int found = -1;
        for (int c = 0; c < channels && found < 0; ++c)
            if (!taken[c] && SpeakerWeights[positions[c]] == place) found = c;
        if (found < 0) return false;
        taken[found] = true;
        order[slot] = found;
    }
    return true;
}

// How channels at the mask's positions are handed out as outChannels channels that the outputs mix
// down by the wave order: matrix[o * channels + c] is channel c's weight in output channel o. The same
// count keeps its channels, each in the place of the wave order that has its place in the down-mix
// (WaveOrderPlacement); any other count, or one whose channels cannot take those places, gives the
// two sides of its down-mix (StereoDownmix), in the first two output channels or as their mean in
// one.
inline void OutputMix(int channels, std::uint32_t mask, int outChannels, float* matrix) {
    std::fill(matrix, matrix + static_cast<std::size_t>(channels) * outChannels, 0.0f);
    if (channels == outChannels) {
        std::vector<int> order(static_cast<std::size_t>(channels));
        if (WaveOrderPlacement(channels, mask, order.data())) {
            for (int o = 0; o < outChannels; ++o)
                matrix[static_cast<std::size_t>(o) * channels + order[o]] = 1.0f;
            return;
        }
    }
    std::vector<StereoWeight> sides(static_cast<std::size_t>(channels));
    StereoDownmix(channels, mask, sides.data());
    for (int c = 0; c < channels; ++c) {
        if (outChannels == 1) {
            matrix[c] = (sides[c].Left + sides[c].Right) * 0.5f;
        } else {
            matrix[c] = sides[c].Left;
            matrix[channels + c] = sides[c].Right;
        }
    }
}

// frame: the first byte of the frame; bytes: SampleBytes of the format.
inline void ReadFrameStereo(const unsigned char* frame, const Win32::WAVEFORMATEX& format, int bytes,
                            float* left, float* right) {
    const bool isFloat = format.wFormatTag == Win32::WAVE_FORMAT_IEEE_FLOAT;
    if (const StereoWeight* weights = WaveOrderDownmix(format.nChannels)) {
        float l = 0.0f, r = 0.0f;
        for (int c = 0; c < format.nChannels; ++c) {
            const float sample = ReadSample(frame + c * bytes, bytes, isFloat);
            l += sample * weights[c].Left;
            r += sample * weights[c].Right;
        }
        *left = l;
        *right = r;
        return;
    }
    *left = ReadSample(frame, bytes, isFloat);
    *right = format.nChannels >= 2 ? ReadSample(frame + bytes, bytes, isFloat) : *left;
}

} // namespace Audio
