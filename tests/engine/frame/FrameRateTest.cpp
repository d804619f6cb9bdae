#include "frame/FrameRate.h"

#include "frame/SceneHost.h"
#include "world/SystemState.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

int g_NowMs = 0;
int NowMs() {
    return g_NowMs;
}

class FrameRateTest : public ::testing::Test {
protected:
    void SetUp() override {
        FramePacingClock clock = DefaultFramePacingClock();
        clock.NowMs = NowMs;
        SetFramePacingClock(&clock);
        ResetFrameRateCount();
        saved_ = g_SystemState;
        g_SystemState.PlayTime = 0;
        g_SystemState.PlayTimeMs = 0;
        g_SystemState.LoopRate = 0;
    }
    void TearDown() override {
        SetFramePacingClock(nullptr);
        ResetFrameRateCount();
        g_SystemState = saved_;
    }
    // Counts one iteration at each of the given times; returns the last loop rate.
    static int CountAt(const std::vector<int>& times) {
        int rate = -1;
        for (int t : times) {
            g_NowMs = t;
            rate = CountFrameRate(1);
        }
        return rate;
    }
    // count iterations spread evenly over (from, to], the last one at to.
    static std::vector<int> Spread(int from, int to, int count) {
        std::vector<int> times;
        for (int i = 1; i <= count; ++i) times.push_back(from + (to - from) * i / count);
        return times;
    }

    Game_SystemState saved_{Game_SystemState::NoReset{}};
};

TEST_F(FrameRateTest, TwoHalfSecondBucketsMakeTheLoopRate) {
    // The first call starts the bucket at 0; the call at 500 ms closes it with 30 iterations.
    std::vector<int> first = {0};
    for (int t : Spread(0, 500, 29)) first.push_back(t);
    EXPECT_EQ(CountAt(first), 30);
    // 29 more close the second bucket at 1,000 ms: 59 from then on.
    EXPECT_EQ(CountAt(Spread(500, 1000, 29)), 59);
    EXPECT_EQ(g_SystemState.LoopRate, 59);
    EXPECT_EQ(CountAt({1010, 1200}), 59);
    // A reading without counting keeps the buckets.
    g_NowMs = 1400;
    EXPECT_EQ(CountFrameRate(0), 59);
    // The next closed bucket (27 iterations) replaces the older one (30).
    EXPECT_EQ(CountAt(Spread(1200, 1500, 25)), 29 + 27);
}

TEST_F(FrameRateTest, PlayTimeCountsWholeSecondsAndKeepsTheRest) {
    struct Case {
        int start, now;
        int seconds, restMs;
    };
    const Case cases[] = {
        {0, 999, 0, 999},
        {0, 1000, 1, 0},
        {0, 2500, 2, 500},
        {INT_MAX - 100, 1899, 2, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        g_NowMs = c.start;
        CountFrameRate(0);
        g_NowMs = c.now;
        CountFrameRate(0);
        EXPECT_EQ(g_SystemState.PlayTime, c.seconds) << c.now;
        EXPECT_EQ(g_SystemState.PlayTimeMs, c.restMs) << c.now;
    }
    // The rest counts on toward the next second.
    SetUp();
    CountAt({0, 2500, 3000});
    EXPECT_EQ(g_SystemState.PlayTime, 3);
    EXPECT_EQ(g_SystemState.PlayTimeMs, 0);
    // A play time the game set to the largest value wraps as the 32-bit counter does.
    g_SystemState.PlayTime = INT_MAX;
    CountAt({4000});
    EXPECT_EQ(g_SystemState.PlayTime, INT_MIN);
}

} // namespace
