/*
 * Checks the library's clocks, waits, local date, flags, error text, clipboard and fatal exit
 * against results worked out separately or known beforehand. Tick conversions depend on two shared
 * globals, PerfCounterFrequency and PerfCounterAvailable, so the conversion tests swap them for a
 * scope and recompute the answer in 128 bits. The tests of the real counter call InitPerfCounter
 * first and then check lower bounds, because a wait may run long but must not run short. The
 * fatal-error tests end a child process and read the log it leaves behind.
 */
#include "Windows/VaSystemWin.h"

#include "../LogTestSupport.h"
#include "VaLog.h"
#include "platform/win32/Win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

using namespace VaVor;
using VaVorTest::ScopedLogDirectory;

namespace {

using u128 = unsigned __int128;

// Sets the performance-counter frequency for one test and restores the real one.
class ScopedFrequency {
public:
    // The initialisers save both globals before the body overwrites them. The destructor puts them
    // back even when a failed ASSERT leaves the test early.
    explicit ScopedFrequency(std::int64_t frequency)
        : savedFrequency_(PerfCounterFrequency), savedAvailable_(PerfCounterAvailable) {
        PerfCounterFrequency = frequency;
        // Availability follows the frequency, so a frequency of 0 also stands for a machine
        // without a counter.
        PerfCounterAvailable = frequency != 0 ? 1 : 0;
    }
    ~ScopedFrequency() {
        PerfCounterFrequency = savedFrequency_;
        PerfCounterAvailable = savedAvailable_;
    }

private:
    std::int64_t savedFrequency_;
    int savedAvailable_;
};

TEST(VaSystemWin, PerfCountConversionsAreExactBeyondSixtyFourBitProducts) {
    struct Case {
        std::int64_t frequency;
        std::uint64_t ticks;
    };
    // At 10 MHz, 123456789 ticks give 12345678 microseconds (the .9 is dropped) and 12345678900
    // nanoseconds. With 2^52 ticks the product with 1,000,000 is about 4.5 x 10^21, beyond the 1.8
    // x 10^19 that 64 bits hold.
    const Case cases[] = {
        {10000000, 123456789},              // 64-bit paths
        {10000000, std::uint64_t{1} << 40}, // first tick count of the 128-bit microsecond path
        {10000000, (std::uint64_t{1} << 52) + 12345},
        {3579545, (std::uint64_t{1} << 45) + 7}, // a frequency that does not divide evenly
        {1000000000, 0xFFFFFFFFFFFFull},
        {3, 0xFFFFFFFFFFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "frequency " << c.frequency << " ticks " << c.ticks);
        ScopedFrequency frequency(c.frequency);
        // Dividing by a 128-bit value keeps the whole expected calculation wide, so the reference
        // itself loses no high bits before the division.
        const u128 f = static_cast<u128>(c.frequency);
        EXPECT_EQ(PerfCountToUs(c.ticks),
                  static_cast<std::uint64_t>(static_cast<u128>(c.ticks) * 1000000 / f));
        // The cast keeps the low 64 bits of the quotient. That matters for frequency 3, where
        // about 3.67 x 10^20 nanoseconds do not fit, so the function has to wrap in the same way.
        EXPECT_EQ(PerfCountToNs(c.ticks),
                  static_cast<std::uint64_t>(static_cast<u128>(c.ticks) * 1000000000 / f));
    }
}

TEST(VaSystemWin, PerfCountFromMsUsesAWideProduct) {
    ScopedFrequency frequency(10000000);
    EXPECT_EQ(PerfCountFromMs(0), 0);
    // 16 x 10,000,000 / 1000 = 160,000: at this frequency a millisecond is 10,000 ticks.
    EXPECT_EQ(PerfCountFromMs(16), 160000);
    // 2^50 ms x 10^7 overflows 64 bits; the quotient does not.
    const std::int64_t ms = std::int64_t{1} << 50;
    EXPECT_EQ(PerfCountFromMs(ms), static_cast<std::int64_t>(static_cast<u128>(ms) * 10000000 / 1000));
}

TEST(VaSystemWin, ConversionsWithoutACounterGiveZero) {
    ScopedFrequency frequency(0);
    EXPECT_EQ(PerfCountToUs(1000), 0u);
    // The nanosecond product of 2^50 ticks passes 64 bits, so a zero frequency is tried with a
    // large count as well as a small one.
    EXPECT_EQ(PerfCountToNs(std::uint64_t{1} << 50), 0u);
    EXPECT_EQ(PerfCountFromMs(1000), 0);
    // The window set-up may choose the counter before its frequency was read: the microsecond
    // clock then runs on the timer instead of dividing by zero.
    PerfCounterAvailable = 1;
    const std::uint64_t us1 = GetUsTick();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::uint64_t us2 = GetUsTick();
    EXPECT_NE(us1, ~std::uint64_t{0});
    // The sleep lasts at least 5,000 microseconds; the bound of 3,000 leaves room for a timer that
    // advances in coarse steps.
    EXPECT_GE(us2 - us1, 3000u);
}

TEST(VaSystemWin, ClocksRunAndStayInRange) {
    InitPerfCounter();
    EXPECT_EQ(PerfCounterAvailable, 1);
    EXPECT_GT(PerfCounterFrequency, 0);

    for (int i = 0; i < 5; ++i) {
        const int ms = GetMsTick();
        EXPECT_GE(ms, 0);
        // The mask leaves only the sign bit of a 32-bit int, so the tick has to stay within 0 to
        // 0x7FFFFFFF.
        EXPECT_EQ(ms & ~0x7FFFFFFF, 0);
    }
    const std::uint64_t us1 = GetUsTick();
    // Both start readings come before the wait and both end readings after it, so each interval
    // encloses the full 3 ms.
    const std::uint64_t tick1 = GetPerfTick();
    WaitMs(3);
    const std::uint64_t us2 = GetUsTick();
    const std::uint64_t tick2 = GetPerfTick();
    EXPECT_GE(us2 - us1, 3000u);
    EXPECT_GE(PerfCountToUs(tick2 - tick1), 3000u);
    EXPECT_NE(us1, ~std::uint64_t{0});
}

TEST(VaSystemWin, WaitMsWaitsAtLeastTheCount) {
    InitPerfCounter();
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    EXPECT_EQ(WaitMs(0), 0);
    EXPECT_EQ(WaitMs(-5), 0);
    // The clock is restarted here so that the two calls above, which have nothing to wait for, do
    // not count towards the 5 ms.
    start = Clock::now();
    EXPECT_EQ(WaitMs(5), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(5));
    start = Clock::now();
    EXPECT_EQ(WaitMs(2), 0); // spins only
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2));
}

TEST(VaSystemWin, LocalDateTimeMatchesTheSystemClock) {
    CALENDAR_TIME now{};
    // The two readings bracket the call, and each field may match either one. If midnight on New
    // Year's Eve falls between them, the old and the new year, month, day and hour are both
    // accepted.
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(GetLocalDateTime(&now), 0);
    const std::time_t after = std::time(nullptr);
    std::tm first{};
    std::tm second{};
    localtime_r(&before, &first);
    localtime_r(&after, &second);
    EXPECT_TRUE(now.Year == first.tm_year + 1900 || now.Year == second.tm_year + 1900);
    EXPECT_TRUE(now.Month == first.tm_mon + 1 || now.Month == second.tm_mon + 1);
    EXPECT_TRUE(now.Day == first.tm_mday || now.Day == second.tm_mday);
    EXPECT_TRUE(now.Hour == first.tm_hour || now.Hour == second.tm_hour);
    EXPECT_GE(now.Second, 0);
    // A std::tm second may reach 60 for a leap second, hence a limit above 59.
    EXPECT_LE(now.Second, 60);
}

TEST(VaSystemWin, FlagsAndLastError) {
    EXPECT_EQ(MarkLibEnding(), 0);
    EXPECT_EQ(IsLibEnding(), 1);
    // The ending flag outlives the test, so it is cleared again for whatever runs later in the
    // same process.
    EXPECT_EQ(ClearLibEnding(), 0);
    EXPECT_EQ(IsLibEnding(), 0);

    // A nonzero value is stored as 1: 7 goes in and 1 comes back.
    EXPECT_EQ(SetUseAsyncLoad(7), 0);
    EXPECT_EQ(GetUseAsyncLoad(), 1);
    SetUseAsyncLoad(0);
    EXPECT_EQ(GetUseAsyncLoad(), 0);

    EXPECT_EQ(SetLastErrorText(3, u"テキスト"), 0);
    EXPECT_EQ(GetLastErrorCode(), 3);
    EXPECT_EQ(std::u16string(GetLastErrorText()), u"テキスト");
    // Null text still sets the code and replaces the earlier message with an empty one.
    SetLastErrorText(4, nullptr);
    EXPECT_EQ(GetLastErrorCode(), 4);
    EXPECT_EQ(std::u16string(GetLastErrorText()), u"");
    // The copy is cut to its 8,192 bytes: 4,095 units and the terminator.
    const std::u16string longText(5000, u'e');
    SetLastErrorText(5, longText.c_str());
    EXPECT_EQ(std::u16string(GetLastErrorText()), longText.substr(0, 4095));
}

TEST(VaSystemWin, ClipboardRoundTripAndEmptyClipboard) {
    const std::u16string text = u"こんにちは clipboard";
    ASSERT_EQ(ClipboardSetText(text.c_str()), 0);
    // Without a buffer: the block's size in bytes + 1.
    EXPECT_EQ(ClipboardGetText(nullptr), static_cast<int>((text.size() + 1) * 2) + 1);
    // ClipboardGetText takes no length, so the caller's buffer must already be large enough; 64
    // units hold the 16 needed here.
    char16_t buffer[64] = {};
    EXPECT_EQ(ClipboardGetText(buffer), 0);
    EXPECT_EQ(std::u16string(buffer), text);
    EXPECT_EQ(ClipboardSetText(nullptr), -1);

    // Win32 lets a program empty the clipboard only while it has it open.
    ASSERT_TRUE(Win32::OpenClipboard(nullptr));
    Win32::EmptyClipboard();
    Win32::CloseClipboard();
    EXPECT_EQ(ClipboardGetText(nullptr), -1);
    EXPECT_EQ(ClipboardGetText(buffer), -1);
}

TEST(VaSystemWinDeathTest, LibFatalErrorLogsTerminatesAndExitsWithMinusOne) {
    ScopedLogDirectory dir;
    LogWrite("before\n");
    // The statement runs in a child process, so the test program survives the exit. An exit code
    // of -1 is seen as 255 because just its low 8 bits reach the parent.
    EXPECT_EXIT(LibFatalError(u"致命的なエラー"), testing::ExitedWithCode(255), "");
    const std::string log = dir.ReadLog();
    EXPECT_NE(log.find(":致命的なエラー\r\n"), std::string::npos) << log;
}

TEST(VaSystemWinDeathTest, LibFatalErrorFormatFormatsTheMessage) {
    ScopedLogDirectory dir;
    EXPECT_EXIT(LibFatalErrorFormat(u"broken block %d in %s", 42, u"MemFree"), testing::ExitedWithCode(255),
                "");
    EXPECT_NE(dir.ReadLog().find(":broken block 42 in MemFree\r\n"), std::string::npos) << dir.ReadLog();
}

} // namespace
