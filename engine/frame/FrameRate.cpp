#include "frame/FrameRate.h"

#include "frame/SceneHost.h"
#include "world/SystemState.h"

#include <cstdint>

namespace {

// Length of one bucket of loop iterations, and of one play-time second.
constexpr int BucketMs = 500;

struct FrameRateCount {
    bool Started = false;
    std::int32_t Buckets[2] = {0, 0};
    int Filling = 0;             // the bucket being filled
    std::int32_t Iterations = 0; // iterations of the bucket being filled
    int BucketStartMs = 0;       // start of the bucket being filled
    int SecondStartMs = 0;       // start of the current play-time second
};

FrameRateCount g_Count;

} // namespace

int CountFrameRate(int count) {
    const int now = CurrentFramePacingClock().NowMs();
    if (!g_Count.Started) {
        g_Count.Started = true;
        g_Count.BucketStartMs = now;
        g_Count.SecondStartMs = now;
    }
    if (count != 0) {
        ++g_Count.Iterations;
        if (ElapsedTickMs(now, g_Count.BucketStartMs) >= BucketMs) {
            g_Count.Buckets[g_Count.Filling] = g_Count.Iterations;
            g_Count.Filling ^= 1;
            g_Count.Iterations = 0;
            g_Count.BucketStartMs = now;
        }
    }
    const int sinceSecond = ElapsedTickMs(now, g_Count.SecondStartMs);
    if (sinceSecond >= SecondMs) {
        const int seconds = sinceSecond / SecondMs;
        // The play time wraps as the 32-bit counter it is (a game may set it to any value).
        g_SystemState.PlayTime = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(g_SystemState.PlayTime) + static_cast<std::uint32_t>(seconds));
        g_Count.SecondStartMs = static_cast<int>((static_cast<std::uint32_t>(g_Count.SecondStartMs) +
                                                  static_cast<std::uint32_t>(seconds) * SecondMs) &
                                                 0x7FFFFFFFu);
    }
    g_SystemState.PlayTimeMs = ElapsedTickMs(now, g_Count.SecondStartMs);
    g_SystemState.LoopRate = g_Count.Buckets[0] + g_Count.Buckets[1];
    return g_SystemState.LoopRate;
}

void ResetFrameRateCount() {
    g_Count = FrameRateCount{};
}
