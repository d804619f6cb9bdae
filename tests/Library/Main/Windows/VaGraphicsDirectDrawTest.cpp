// The DirectDraw 7 object of the graphics back ends on a fake clock: its
// creation, the measured vertical-blank period, the sleep before a blank, and
// the software present that waits for it.
#include "../../../platform/d3d/D3DTestSupport.h"
#include "../GraphSysTestSupport.h"
#include "../LogTestSupport.h"

#include "VaGraphics.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

using namespace VaVor;
using namespace Win32::D3D;
namespace D3DTesting = Win32::D3D::Testing;

namespace {

// One clock for the library (its performance counter and Sleep) and for the front's blanks.
struct FakeTime {
    std::uint64_t Ns = 0;
    bool SleepAdvances = true;
    std::vector<std::uint64_t> Steps; // blanks come after these steps in turn; empty: on the 60 Hz grid
    std::size_t Step = 0;
    std::vector<Win32::DWORD> Sleeps;
    int Blanks = 0;
};
FakeTime* Time = nullptr;

Win32::BOOL FakeCounter(Win32::LARGE_INTEGER* count) {
    count->QuadPart = static_cast<Win32::LONGLONG>(Time->Ns / 100);
    return Win32::TRUE;
}

Win32::BOOL FakeFrequency(Win32::LARGE_INTEGER* frequency) {
    frequency->QuadPart = 10000000;
    return Win32::TRUE;
}

void FakeSleep(Win32::DWORD milliseconds) {
    if (D3DTest::SleptOffTheTestThread(milliseconds)) return;
    Time->Sleeps.push_back(milliseconds);
    if (Time->SleepAdvances) Time->Ns += std::uint64_t{milliseconds} * 1000000;
    // A wait that sleeps without end would hang the suite: stop it here instead.
    if (Time->Sleeps.size() > 100000) {
        std::fprintf(stderr, "the vertical-blank wait never ends\n");
        std::_Exit(1);
    }
}

struct BlankClock final : FrontClock {
    std::uint64_t NowNs() override { return Time->Ns; }
    void SleepUntilNs(std::uint64_t when) override {
        ++Time->Blanks;
        if (!Time->Steps.empty())
            Time->Ns += Time->Steps[Time->Step++ % Time->Steps.size()];
        else if (when > Time->Ns)
            Time->Ns = when;
    }
};

class VaGraphicsDirectDraw : public D3DTest::RecordingDeviceTest {
protected:
    void SetUp() override {
        RecordingDeviceTest::SetUp();
        unsetenv("ZOLK_UNPACED");
        Time = &time_;
        // Far beyond any tick a real clock gave the wait before, on a blank plus a little.
        const std::uint64_t period = RefreshPeriodNs();
        time_.Ns = (std::uint64_t{1} << 60) / period * period + 1000;
        WinApiPreamble();
        saved_ = LoadedWinApi;
        LoadedWinApi.QueryPerformanceCounter = reinterpret_cast<Win32::FARPROC>(&FakeCounter);
        LoadedWinApi.QueryPerformanceFrequency = reinterpret_cast<Win32::FARPROC>(&FakeFrequency);
        LoadedWinApi.Sleep = reinterpret_cast<Win32::FARPROC>(&FakeSleep);
        InitPerfCounter();
        D3DTesting::SetClock(&clock_);
    }
    void TearDown() override {
        DDraw7_Release();
        LoadedWinApi = saved_;
        InitPerfCounter();
        Time = nullptr;
        RecordingDeviceTest::TearDown();
    }

    int CountSleeps(Win32::DWORD milliseconds) const {
        return static_cast<int>(std::count(time_.Sleeps.begin(), time_.Sleeps.end(), milliseconds));
    }

    FakeTime time_;
    BlankClock clock_;
    WINAPI_TABLE saved_{};
    VaVorTest::ScopedLogDirectory log_;
};

TEST_F(VaGraphicsDirectDraw, TheSecondOfTwoWaitsSleepsUntilShortlyBeforeTheBlank) {
    ASSERT_EQ(DDraw7_Create(), 0);
    const std::string log = log_.ReadLog();
    EXPECT_NE(log.find("DirectDraw オブジェクトの取得を行います....  成功"), std::string::npos) << log;
    EXPECT_NE(log.find("引き続き初期化処理... 初期化に成功しました"), std::string::npos) << log;
    DDraw7_MeasureVSyncPeriod();
    // 16.67 ms on the 100 ns counter: ten steady intervals of the 60 Hz display.
    const std::uint64_t period = DDraw7_ReadVSyncPeriod();
    EXPECT_GE(period, 166666u);
    EXPECT_LE(period, 166667u);
    DDraw7_WaitVSync();
    const std::uint64_t blank = time_.Ns;
    time_.Sleeps.clear();
    time_.Blanks = 0;
    DDraw7_WaitVSync();
    // 16.67 - 3 = 13.67 ms of sleep in 1 ms steps, then one block until the blank.
    EXPECT_EQ(CountSleeps(0), 1);
    EXPECT_EQ(CountSleeps(1), 14);
    EXPECT_EQ(time_.Blanks, 1);
    EXPECT_EQ(time_.Ns, blank + RefreshPeriodNs());
}

TEST_F(VaGraphicsDirectDraw, IrregularBlanksLeaveThePeriodUnmeasuredAfterSixtyTries) {
    time_.Steps = {10000000, 17000000}; // 10 ms, 17 ms, 10 ms, ... after each wait begins
    ASSERT_EQ(DDraw7_Create(), 0);
    DDraw7_MeasureVSyncPeriod();
    EXPECT_EQ(DDraw7_ReadVSyncPeriod(), ~std::uint64_t{0});
    // The first wait, sixty tries, and the closing wait.
    EXPECT_EQ(time_.Blanks, 62);
    EXPECT_EQ(CountSleeps(5), 60);
}

// Blanks that never block (no time passes) give a period of 0: the wait must not sleep through
// a threshold below zero, which in unsigned arithmetic never comes.
TEST_F(VaGraphicsDirectDraw, APeriodShorterThanTheMarginDoesNotHangTheWait) {
    time_.SleepAdvances = false;
    time_.Steps = {0};
    ASSERT_EQ(DDraw7_Create(), 0);
    DDraw7_MeasureVSyncPeriod();
    EXPECT_EQ(DDraw7_ReadVSyncPeriod(), 0u);
    time_.Blanks = 0;
    DDraw7_WaitVSync();
    EXPECT_EQ(time_.Blanks, 1);
}

TEST_F(VaGraphicsDirectDraw, CreationFailuresAreLoggedAndLeaveNoObject) {
    D3DTesting::FailMethod("IDirectDraw7::Initialize", Win32::DDERR_GENERIC);
    EXPECT_EQ(DDraw7_Create(), -1);
    EXPECT_EQ(ReadDirectDrawObject(), nullptr);
    EXPECT_NE(log_.ReadLog().find("DirectDrawオブジェクトの初期化に失敗しました"), std::string::npos);
    EXPECT_EQ(D3DTesting::LiveTotal(), 0);
    // Without an executor the class is not registered.
    D3DTesting::SelectExecutor(ExecutorKind::Off);
    EXPECT_EQ(DDraw7_Create(), -1);
    EXPECT_NE(log_.ReadLog().find("オブジェクトの取得に失敗しました"), std::string::npos);
    // Without an object the measure and the wait do nothing.
    DDraw7_MeasureVSyncPeriod();
    DDraw7_WaitVSync();
    EXPECT_EQ(time_.Blanks, 0);
    EXPECT_EQ(DDraw7_ReadVSyncPeriod(), ~std::uint64_t{0});
}

TEST_F(VaGraphicsDirectDraw, TheSoftwarePresentWaitsForTheBlank) {
    const GRAPHSYS saved = GraphSys;
    const WINDOW_STATE savedWindow = WindowState;
    // The test's screens are its own: whatever screens an earlier test left stay untouched in
    // `saved` (releasing them here would leave the restored state pointing at freed images).
    for (MEMIMG* image :
         {&GraphSys.ScreenImage, &GraphSys.AuxImage, &GraphSys.FontWorkImage, &GraphSys.FontWorkAlphaImage})
        *image = MEMIMG{};
    GraphSys.SoftwareRequested = 1;
    WindowState.WindowMode = 1;
    ASSERT_EQ(InitGraphicsPlatformStage0(), 0);
    EXPECT_EQ(GraphicsApiKind, 0);
    EXPECT_NE(ReadDirectDrawObject(), nullptr);
    ASSERT_EQ(CreateSoftwareScreens(), 0);
    D3DTesting::SetTracing(true);
    EXPECT_EQ(PresentBackBufferPlatform(), 0);
    EXPECT_EQ(D3DTesting::TraceMethods(), std::vector<std::string>{"WaitForVerticalBlank"});
    ReleaseSoftwareScreens();
    TerminateGraphicsPlatform();
    EXPECT_EQ(ReadDirectDrawObject(), nullptr) << "the platform's end lets it go";
    VaVorTest::RestoreGraphSys(saved);
    WindowState = savedWindow;
}

} // namespace
