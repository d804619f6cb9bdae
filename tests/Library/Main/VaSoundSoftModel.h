// Models of the soft-sound resampler and time-scale transform, written
// straight from their rules in plain scalar code with wide arithmetic, for the
// tests to compare the library's output with.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace VaVorTest {

// ---- The resampler ----

// sin(2 pi i / 65536) x 16384, truncated toward zero.
inline const std::vector<std::int64_t>& SineModel() {
    // Built on the first call and shared by every later one.
    static const std::vector<std::int64_t> table = [] {
        std::vector<std::int64_t> t(65536);
        for (int i = 0; i < 65536; ++i)
            t[i] = static_cast<std::int64_t>(std::sin(2.0 * M_PI * i / 65536.0) * 16384.0);
        return t;
    }();
    return table;
}

// The % operator keeps the sign of its left side, so -1 must be lifted to 65535 before it can
// index the table.
inline std::int64_t Mod65536(std::int64_t v) {
    return ((v % 65536) + 65536) % 65536;
}

// The tap weight at distance x (1/128 frame), for distances whose products fit in 32 bits.
inline std::int64_t WeightModel(std::int64_t x) {
    const std::vector<std::int64_t>& t = SineModel();
    // 402 is 128 x pi cut to an integer, which makes the quotient sin(pi x / 128) / (pi x / 128)
    // on a scale of 16384. It is 0 at x = 128, one whole frame away, and taken as 16384 at x = 0
    // to avoid dividing by zero.
    const std::int64_t denominator = x * 402;
    const std::int64_t sinc = denominator == 0 ? 16384 : t[Mod65536(x * 256)] * 16384 / denominator;
    // A raised cosine that is 16384 at x = 0. Each division truncates, so reordering the steps
    // would change low bits.
    const std::int64_t window = t[Mod65536(x * 65536 / 32896 + 16384)] * 8192 / 16384 + 8192;
    return window * sinc / 16384;
}

// Interleaved float frames of S frames into D frames; more than two channels stay silent.
inline std::vector<float> ResampleModel(const std::vector<float>& source, std::int64_t sourceFrames,
                                        std::int64_t destinationFrames, int channels) {
    std::vector<float> out(static_cast<std::size_t>(destinationFrames * channels), 0.0f);
    if (channels > 2 || sourceFrames == 0) return out;
    auto clampFrame = [&](std::int64_t v) { return v < 0 ? 0 : v > sourceFrames - 1 ? sourceFrames - 1 : v; };
    // After output frame k the position is i + a / destinationFrames = (k + 1) x S / D. With S = 2
    // and D = 3 the first frame ends at i = 0, a = 2 and the second at i = 1, a = 1.
    std::int64_t i = 0, a = 0;
    for (std::int64_t k = 0; k < destinationFrames; ++k) {
        // The window's bounds come from the position before the step and the weights from the one
        // after it, so these lines must stay ahead of the advance.
        const std::int64_t t = a != 0 ? i + 1 : i;
        const std::int64_t first = clampFrame(t - 64);
        const std::int64_t last = clampFrame(i + 64);
        a += sourceFrames;
        // Shrinking passes several source frames per output frame; 900 into 100 passes nine.
        while (a >= destinationFrames) {
            a -= destinationFrames;
            ++i;
        }
        const std::int64_t p = a * 128 / destinationFrames;
        for (std::int64_t u = first; u <= last; ++u) {
            // The distance is signed. At i = 0, p = 85, source frame 0 lies at 85 and frame 1 at
            // -43.
            const float w = static_cast<float>(WeightModel((i - u) * 128 + p));
            for (int c = 0; c < channels; ++c)
                out[k * channels + c] += w * source[u * channels + c] * (1.0f / 16384.0f);
        }
    }
    return out;
}

// ---- The time-scale transform ----

enum class StretchKind { Unsigned8, Signed16, Float };

// Samples are held as ints (8 and 16 bits) or floats; the model's destination starts as silence and
// counts the frames no step wrote.
template <class S> struct StretchModel {
    // Tells 8-bit from 16-bit samples, which both use int for S.
    StretchKind Kind;
    std::vector<S> Source;
    std::int64_t SourceFrames;
    std::int64_t DestinationFrames;
    int Channels;
    double Rate;
    // Run adds to this without resetting it, so one model object serves one run.
    std::int64_t Unwritten = 0;

    S Silence() const { return Kind == StretchKind::Unsigned8 ? S(128) : S(0); }
    // Only the upper end needs a check, as Run never reads below frame 0.
    S X(std::int64_t i, int c) const { return i < SourceFrames ? Source[i * Channels + c] : Silence(); }

    std::vector<S> Run() {
        std::vector<S> out(static_cast<std::size_t>(DestinationFrames * Channels), Silence());
        std::vector<bool> written(static_cast<std::size_t>(DestinationFrames), false);
        // The length ratio on a scale of 512: halving gives 1024 and doubling 256.
        const std::int64_t r = static_cast<std::int64_t>(static_cast<double>(SourceFrames) /
                                                         static_cast<double>(DestinationFrames) * 512);
        // Rate must be at least 200, or the shortest period is 0 frames. At 8000 the periods run
        // from 40 to 160 and the compared window is 80.
        const std::int64_t tMin = static_cast<std::int64_t>(Rate * 0.005);
        const std::int64_t tMax = static_cast<std::int64_t>(Rate * 0.02);
        const std::int64_t w = static_cast<std::int64_t>(Rate * 0.01);
        // Frames past the end are dropped, so a last step may overrun the destination.
        auto put = [&](std::int64_t at, int c, S v) {
            if (at >= DestinationFrames) return;
            out[at * Channels + c] = v;
            written[at] = true;
        };
        auto fade = [&](S a, std::int64_t wa, S b, std::int64_t wb, std::int64_t t) -> S {
            if constexpr (std::is_same_v<S, float>) {
                return (a * static_cast<float>(wa) + b * static_cast<float>(wb)) / static_cast<float>(t);
            } else {
                return static_cast<S>(
                    (static_cast<std::int64_t>(a) * wa + static_cast<std::int64_t>(b) * wb) / t);
            }
        };
        // Picks the shift at which channel 0 best matches itself. The comparison is strict and
        // starts from 0, so ties go to the shorter period, and silence gives tMin.
        auto period = [&](std::int64_t s) {
            std::int64_t best = 0;
            float bestF = 0.0f;
            std::int64_t chosen = tMin;
            for (std::int64_t t = tMin; t <= tMax; ++t) {
                std::int64_t sum = 0;
                float sumF = 0.0f;
                for (std::int64_t k = 0; k < w; ++k) {
                    const S a = X(s + k, 0), b = X(s + t + k, 0);
                    if constexpr (std::is_same_v<S, float>) {
                        sumF += a * b;
                    } else if (Kind == StretchKind::Unsigned8) {
                        // Each product is divided before it is added; dividing the sum instead
                        // could choose another period.
                        sum += static_cast<std::int32_t>((a - 128) * (b - 128)) / 128;
                    } else {
                        sum += static_cast<std::int32_t>(a * b) / 32768;
                    }
                }
                if constexpr (std::is_same_v<S, float>) {
                    if (sumF > bestF) {
                        bestF = sumF;
                        chosen = t;
                    }
                } else if (sum > best) {
                    best = sum;
                    chosen = t;
                }
            }
            return chosen;
        };
        // l lives across steps: a step near the end that computes none advances by the last one,
        // and the destination frames passed over that way are what Unwritten counts.
        std::int64_t s = 0, d = 0, l = 0;
        while (s < SourceFrames) {
            const std::int64_t t = period(s);
            if (SourceFrames > DestinationFrames) {
                // Shortening fades one period into the next, so two source periods become one.
                for (std::int64_t k = 0; k < t; ++k)
                    for (int c = 0; c < Channels; ++c)
                        put(d + k, c, fade(X(s + k, c), t - k, X(s + t + k, c), k, t));
                if (d + t < DestinationFrames && s + 2 * t < SourceFrames) {
                    // Longer by less than 1/512 (r = 512): the divisor is taken as 1.
                    l = (t * 262144 / (r > 512 ? r - 512 : 1) + 256) / 512;
                    if (s + t + l > SourceFrames) l = SourceFrames - s - t;
                    if (d + l > DestinationFrames) l = DestinationFrames - d;
                    for (std::int64_t k = 0; k < l - t; ++k)
                        for (int c = 0; c < Channels; ++c) put(d + t + k, c, X(s + 2 * t + k, c));
                }
                // Each step uses t more source frames than it writes. At r = 1024 and t = 40, l is
                // 40: 80 frames in, 40 out.
                s += t + l;
                d += l;
            } else {
                for (std::int64_t k = 0; k < t; ++k)
                    for (int c = 0; c < Channels; ++c) {
                        // Lengthening writes a period, then fades from its successor back into it,
                        // so the copy that follows continues without a jump.
                        put(d + k, c, X(s + k, c));
                        put(d + t + k, c, fade(X(s + t + k, c), t - k, X(s + k, c), k, t));
                    }
                if (d + 2 * t < DestinationFrames && s + t < SourceFrames) {
                    l = (r * t * 512 / (512 - r) + 256) / 512;
                    if (s + l > SourceFrames) l = SourceFrames - s;
                    if (d + t + l > DestinationFrames) l = DestinationFrames - d - t;
                    for (std::int64_t k = 0; k < l - t; ++k)
                        for (int c = 0; c < Channels; ++c) put(d + 2 * t + k, c, X(s + t + k, c));
                }
                // Here t more frames are written than read. At r = 256 and t = 40, l is 40: 40
                // frames in, 80 out.
                s += l;
                d += t + l;
            }
            if (d >= DestinationFrames) break;
        }
        // The closing silence is already there; count the frames before it that no step wrote.
        for (std::int64_t i = 0; i < DestinationFrames && i < d; ++i)
            if (!written[i]) ++Unwritten;
        return out;
    }
};

} // namespace VaVorTest
