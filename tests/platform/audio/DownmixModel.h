// The down-mix of a sound's channels to the two sides of the device, as a listener expects it,
// written from the rules apart from the player's code: each channel sounds where its speaker position
// is (the bits of a channel mask, from the lowest up; without a mask, where the wave order puts the
// channels of its count). Front positions sound on their own side whole; centres on both sides, and
// back, side and top back positions on their own side, at -3 dB; the low frequencies not at all.
// Three to eight channels are scaled down by the larger side's sum of shares where that passes 1, so
// that no side passes full scale; mono sounds on both sides whole and two channels each on its own.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace DownmixModel {

struct Shares {
    double Left = 0, Right = 0;
};

// The shares of the speaker position of the mask bit.
inline Shares OfPosition(int bit) {
    const double half = std::sqrt(0.5);
    switch (bit) {
    case 0:  // front left
    case 6:  // front left of centre
    case 12: // top front left
        return {1, 0};
    case 1:  // front right
    case 7:  // front right of centre
    case 14: // top front right
        return {0, 1};
    case 2:  // front centre
    case 8:  // back centre
    case 11: // top centre
    case 13: // top front centre
    case 16: // top back centre
        return {half, half};
    case 4:  // back left
    case 9:  // side left
    case 15: // top back left
        return {half, 0};
    case 5:  // back right
    case 10: // side right
    case 17: // top back right
        return {0, half};
    default: // low frequencies
        return {0, 0};
    }
}

// The mask bits of the channels, in order.
inline std::vector<int> Positions(std::uint32_t mask) {
    std::vector<int> bits;
    for (int bit = 0; bit < 32; ++bit)
        if (mask & (1u << bit)) bits.push_back(bit);
    return bits;
}

// The mask of a count's channels in the wave order.
inline std::uint32_t WaveOrder(int channels) {
    switch (channels) {
    case 3:
        return 0x7; // front left, right, centre
    case 4:
        return 0x33; // front left, right, back left, right
    case 5:
        return 0x37; // front left, right, centre, back left, right
    case 6:
        return 0x3F; // front left, right, centre, low frequencies, back left, right
    case 7:
        return 0x70F; // front left, right, centre, low frequencies, back centre, side left, right
    case 8:
        return 0x63F; // front left, right, centre, low frequencies, back left, right, side left, right
    default:
        return 0;
    }
}

// Each channel's shares for channels at the mask's positions (0: the wave order's).
inline std::vector<Shares> Downmix(int channels, std::uint32_t mask) {
    if (channels == 1) return {{1, 1}};
    if (channels == 2) return {{1, 0}, {0, 1}};
    std::vector<Shares> shares;
    double left = 0, right = 0;
    for (int bit : Positions(mask != 0 ? mask : WaveOrder(channels))) {
        shares.push_back(OfPosition(bit));
        left += shares.back().Left;
        right += shares.back().Right;
    }
    const double scale = std::max({left, right, 1.0});
    for (Shares& share : shares) share = {share.Left / scale, share.Right / scale};
    return shares;
}

// The two sides of one frame of channels at the mask's positions.
inline Shares Mix(const std::vector<double>& frame, std::uint32_t mask) {
    const std::vector<Shares> shares = Downmix(static_cast<int>(frame.size()), mask);
    Shares sides;
    for (std::size_t c = 0; c < frame.size(); ++c) {
        sides.Left += frame[c] * shares[c].Left;
        sides.Right += frame[c] * shares[c].Right;
    }
    return sides;
}

} // namespace DownmixModel
