// The library's life: initialisation and termination headless with their log lines in order,
// the pump's end after a quit, and the frame limit of the exit hook. Initialisation and
// termination run in a child process: termination releases the heaps and the function table.
#include "Windows/VaSystemWin.h"

#include "../InputTestSupport.h"
#include "../LogTestSupport.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace VaVor;
using VaVorTest::ContainsInOrder;
using VaVorTest::ScopedLogDirectory;

// Sets (or, with null, unsets) ZOLK_EXIT_AFTER_FRAMES for the test and reads it again.
class ScopedExitAfterFrames {
public:
    explicit ScopedExitAfterFrames(const char* value) {
        if (value != nullptr)
            setenv("ZOLK_EXIT_AFTER_FRAMES", value, 1);
        else
            unsetenv("ZOLK_EXIT_AFTER_FRAMES");
        ResetExitHookFrames();
    }
    ~ScopedExitAfterFrames() {
        unsetenv("ZOLK_EXIT_AFTER_FRAMES");
        ResetExitHookFrames();
        WindowState.EndRequested = 0;
        ClearLibEnding();
    }
};

// The child's run: init twice, a few pumps, end twice; exits 0 when every result is as expected.
[[noreturn]] void InitPumpEnd() {
    int failures = 0;
    if (LibEnd() != 0) ++failures; // before initialisation: nothing to end
    if (LibInit() != 0 || LibInitialized != 1 || LibInitializing != 0) ++failures;
    if (LibInit() != 0) ++failures; // a second call changes nothing
    for (int i = 0; i < 3; ++i)
        if (PumpMessages() != 0) ++failures;
    if (LibEnd() != 0 || LibInitialized != 0) ++failures;
    if (LibEnd() != 0) ++failures;
    std::exit(failures);
}

TEST(VaSystemWinLifeDeathTest, InitAndEndLogTheirStepsInOrder) {
    ScopedLogDirectory dir;
    EXPECT_EXIT(InitPumpEnd(), testing::ExitedWithCode(0), "");
    const std::string log = dir.ReadLog();
    EXPECT_TRUE(ContainsInOrder(log,
                                {
                                    "VUzedorの初期化処理開始\r\n",
                                    "ＣＯＭの初期化",
                                    "ウインドウの作成に成功しました",
                                    "VUzedorの初期化処理終了\r\n",
                                    "ウィンドウ関連の終了処理",
                                    "ＣＯＭを終了",
                                }))
        << log;
    EXPECT_EQ(log.find("VUzedorの初期化処理失敗"), std::string::npos) << log;
    // The steps between the start and the end lines are indented by one tab.
    EXPECT_NE(log.find("\tＣＯＭの初期化"), std::string::npos) << log;
}

// The child's run: initialisation in a window on a 24-bit desktop (the display's test hook);
// exits 0 when it is refused.
[[noreturn]] void InitInAWindowOnATwentyFourBitDesktop() {
    setenv("ZOLK_DESKTOP_BITS", "24", 1);
    WindowState.WindowMode = 1;
    std::exit(LibInit() == -1 && LibInitialized == 0 && LibInitializing == 0 ? 0 : 1);
}

TEST(VaSystemWinLifeDeathTest, InitRefusesAWindowOnATwentyFourBitDesktop) {
    ScopedLogDirectory dir;
    EXPECT_EXIT(InitInAWindowOnATwentyFourBitDesktop(), testing::ExitedWithCode(0), "");
    EXPECT_TRUE(ContainsInOrder(
        dir.ReadLog(), {"VUzedorは２４ビットカラーモードに対応していません", "VUzedorの初期化処理失敗"}))
        << dir.ReadLog();
}

// The desktop's depth is the display's answer: 32 bits on the headless desktop, or what the
// display's test hook says.
TEST(VaSystemWinLifeTest, DesktopColorDepthIsTheDisplays) {
    unsetenv("ZOLK_DESKTOP_BITS");
    EXPECT_EQ(ReadDesktopColorDepth(), 32);
    for (const int bits : {24, 16}) {
        setenv("ZOLK_DESKTOP_BITS", std::to_string(bits).c_str(), 1);
        EXPECT_EQ(ReadDesktopColorDepth(), bits);
    }
    unsetenv("ZOLK_DESKTOP_BITS");
}

// The child's run: pumps frames until the pump reports the end; exits with the frames run.
[[noreturn]] void RunFramesUntilEnd() {
    if (LibInit() != 0) std::exit(100);
    int frames = 0;
    while (frames < 50) {
        CountExitHookFrame();
        if (PumpMessages() != 0) break;
        ++frames;
    }
    // Once ended the pump keeps reporting it.
    const int again = PumpMessages();
    LibEnd();
    std::exit(again == -1 ? frames : 101);
}

TEST(VaSystemWinLifeDeathTest, ExitHookEndsThePumpAfterTheGivenFrames) {
    ScopedLogDirectory dir;
    ScopedExitAfterFrames hook("4");
    EXPECT_EXIT(RunFramesUntilEnd(), testing::ExitedWithCode(4), "");
    EXPECT_TRUE(ContainsInOrder(dir.ReadLog(), {"VUzedorの初期化処理終了", "ウィンドウ関連の終了処理"}))
        << dir.ReadLog();
}

TEST(VaSystemWinLifeTest, ExitHookCountsFramesOnlyWhenSet) {
    struct Case {
        const char* value;
        int framesBeforeEnd; // -1: never ends within the frames tried
    };
    const Case cases[] = {{nullptr, -1}, {"", -1}, {"abc", -1}, {"0", 0}, {"1", 1}, {"3", 3}};
    for (const Case& c : cases) {
        ScopedExitAfterFrames hook(c.value);
        int frames = 0;
        for (; frames < 10; ++frames) {
            CountExitHookFrame();
            if (WindowState.EndRequested) break;
        }
        EXPECT_EQ(frames, c.framesBeforeEnd < 0 ? 10 : c.framesBeforeEnd) << (c.value ? c.value : "unset");
        if (c.framesBeforeEnd >= 0) {
            EXPECT_EQ(IsLibEnding(), 1);
        }
    }
}

// The frame limit's text: digits only name a count (large ones stop at the largest int); unset or
// empty sets no limit; any other text names no count, which the player refuses.
TEST(VaSystemWinLifeTest, ExitHookTextIsACountOnlyWhenItIsDigits) {
    const struct {
        const char* Text;
        int Parsed;
    } cases[] = {{nullptr, -1},
                 {"", -1},
                 {"0", 0},
                 {"20", 20},
                 {"007", 7},
                 {"2147483647", 2147483647},
                 {"99999999999999999999", 2147483647},
                 {"ten", -2},
                 {"-1", -2},
                 {"+5", -2},
                 {" 5", -2},
                 {"5 ", -2},
                 {"20x", -2},
                 {"1e3", -2}};
    for (const auto& c : cases)
        EXPECT_EQ(ParseExitHookFrames(c.Text), c.Parsed) << (c.Text != nullptr ? c.Text : "unset");
}

TEST(VaSystemWinLifeTest, PumpReportsQuitOnEveryCallAndReturnsAtOnceUnderTheKeyInputGuard) {
    ScopedExitAfterFrames hook(nullptr);
    // Without a window the pump only reports the quit flag.
    EXPECT_EQ(PumpMessages(), 0);
    WindowState.EndRequested = 1;
    EXPECT_EQ(PumpMessages(), -1);
    EXPECT_EQ(PumpMessagesCore(), -1);
    PumpKeyInputGuard = 1;
    EXPECT_EQ(PumpMessagesCore(), 0);
    PumpKeyInputGuard = 0;
}

} // namespace
