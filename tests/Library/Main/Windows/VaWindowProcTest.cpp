// The window procedure's routing into the input module: the user flags, pad
// registration on a device change and touch frames.
#include "../InputTestSupport.h"
#include "VaGraphics.h"
#include "VaInput.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace VaVor;

// A touch source for the function table: hands out the prepared inputs and
// records how it was called.
struct FakeTouch {
    // The fake only answers a read that asks for exactly this many inputs.
    std::vector<Win32::TOUCHINPUT> Inputs;
    // When false, every read fails and leaves the caller's buffer untouched.
    bool Succeeds = true;
    // The three Asked fields hold the last read's arguments, recorded even when that read fails.
    Win32::UINT AskedCount = 0;
    int AskedSize = 0;
    Win32::HTOUCHINPUT AskedHandle = nullptr;
    // One entry per close call, in order, so a missing or repeated close shows in its size.
    std::vector<Win32::HTOUCHINPUT> Closed;
};
// Global because the function table holds plain function pointers, which carry no object; SetUp
// replaces it before each test.
FakeTouch Touch;

// Records the call before deciding its result. A count that differs from the prepared inputs
// fails, so a caller that asked for a capped count would get no data.
Win32::BOOL FakeGetTouchInputInfo(Win32::HTOUCHINPUT touch, Win32::UINT count, Win32::TOUCHINPUT* inputs,
                                  int inputSize) {
    Touch.AskedHandle = touch;
    Touch.AskedCount = count;
    Touch.AskedSize = inputSize;
    if (!Touch.Succeeds || count != Touch.Inputs.size()) return Win32::FALSE;
    std::memcpy(inputs, Touch.Inputs.data(), count * sizeof(Win32::TOUCHINPUT));
    return Win32::TRUE;
}

Win32::BOOL FakeCloseTouchInputHandle(Win32::HTOUCHINPUT touch) {
    Touch.Closed.push_back(touch);
    return Win32::TRUE;
}

// Builds one touch input in the system's units: x and y in hundredths of a pixel, time in
// milliseconds.
Win32::TOUCHINPUT Input(int x, int y, int id, Win32::DWORD flags, Win32::DWORD time = 0) {
    Win32::TOUCHINPUT input{};
    input.x = x;
    input.y = y;
    input.dwID = static_cast<Win32::DWORD>(id);
    input.dwFlags = flags;
    input.dwTime = time;
    return input;
}

// The input fixture with a full-screen window state in resolution mode 2
// (positions pass through unchanged) and the touch entries of the function
// table pointed at FakeTouch.
class WindowProcInputTest : public VaVorTest::InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        savedMode_ = WindowState.WindowMode;
        WindowState.WindowMode = 0;
        // Positions pass through unchanged whatever an earlier test left in the graphics state.
        savedFit_ = GraphSys.FitMode;
        savedFitRequested_ = GraphSys.FitModeRequested;
        savedOrigin_ = GraphSys.DisplayOrigin;
        GraphSys.FitMode = GraphSys.FitModeRequested = 2;
        GraphSys.DisplayOrigin = RECT{0, 0, 0, 0};
        WinApiPreamble();
        // Saved after WinApiPreamble, so TearDown puts back the entries as they stood after that
        // call.
        savedGet_ = LoadedWinApi.GetTouchInputInfo;
        savedClose_ = LoadedWinApi.CloseTouchInputHandle;
        Touch = FakeTouch{};
    }
    // Undoes this fixture's own changes first and leaves the base class's clean-up for last, the
    // reverse of SetUp.
    void TearDown() override {
        LoadedWinApi.GetTouchInputInfo = savedGet_;
        LoadedWinApi.CloseTouchInputHandle = savedClose_;
        WindowState.WindowMode = savedMode_;
        GraphSys.FitMode = savedFit_;
        GraphSys.FitModeRequested = savedFitRequested_;
        GraphSys.DisplayOrigin = savedOrigin_;
        InputTest::TearDown();
    }
    // Called by the tests that need it, not by SetUp. The casts to FARPROC drop the signatures, so
    // the compiler cannot notice if the fakes stop matching the system functions.
    static void InstallFakeTouch() {
        LoadedWinApi.GetTouchInputInfo = reinterpret_cast<Win32::FARPROC>(&FakeGetTouchInputInfo);
        LoadedWinApi.CloseTouchInputHandle = reinterpret_cast<Win32::FARPROC>(&FakeCloseTouchInputHandle);
    }
    // WM_TOUCH carries the number of touches in wParam and the touch handle in lParam.
    static void SendTouch(Win32::UINT count, Win32::LPARAM handle) {
        WindowProcedure(nullptr, Win32::WM_TOUCH, count, handle);
    }

private:
    // The window and graphics states are shared by all tests in the process, so their earlier
    // values are kept here for TearDown.
    int savedMode_ = 0;
    int savedFit_ = 0;
    int savedFitRequested_ = 0;
    RECT savedOrigin_{};
    Win32::FARPROC savedGet_ = nullptr;
    Win32::FARPROC savedClose_ = nullptr;
};

TEST_F(WindowProcInputTest, UserMessagesSetTheFlagOnlyForWParamOne) {
    struct Case {
        Win32::UINT Message;
        int* Flag;
    };
    const Case cases[] = {{Win32::WM_USER + 111, &InputState.UserFlag1},
                          {Win32::WM_USER + 112, &InputState.UserFlag2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        WindowProcedure(nullptr, c.Message, 1, 0);
        EXPECT_EQ(*c.Flag, 1);
        // The flag is 1 at this point, so 2 has to clear it, not merely fail to set it.
        WindowProcedure(nullptr, c.Message, 2, 0);
        EXPECT_EQ(*c.Flag, 0);
        // Sets the flag again, so that the 0 that follows has something to clear.
        WindowProcedure(nullptr, c.Message, 1, 0);
        WindowProcedure(nullptr, c.Message, 0, 0);
        EXPECT_EQ(*c.Flag, 0);
    }
    // Each message leaves the other flag alone.
    WindowProcedure(nullptr, Win32::WM_USER + 111, 1, 0);
    WindowProcedure(nullptr, Win32::WM_USER + 112, 0, 0);
    EXPECT_EQ(InputState.UserFlag1, 1);
    EXPECT_EQ(InputState.UserFlag2, 0);
}

TEST_F(WindowProcInputTest, DeviceNodeChangeRegistersThePadsAgain) {
    ASSERT_EQ(InitializeInputSystem(), 0);
    const std::string joypadsReady = "ジョイパッドの初期化は正常に終了しました";
    // The search below starts at this length, so a matching line logged by the initialisation
    // above cannot satisfy it.
    const std::size_t before = Log().size();
    WindowProcedure(nullptr, Win32::WM_DEVICECHANGE, 0x8000, 0); // another device event: ignored
    EXPECT_EQ(Log().size(), before);
    WindowProcedure(nullptr, Win32::WM_DEVICECHANGE, Win32::DBT_DEVNODES_CHANGED, 0);
    EXPECT_NE(Log().find(joypadsReady, before), std::string::npos);
}

TEST_F(WindowProcInputTest, TouchWithoutTheSystemFunctionIsIgnored) {
    // A null entry stands for a system that lacks the function; TearDown restores the saved one.
    LoadedWinApi.GetTouchInputInfo = nullptr;
    SendTouch(1, 0x55);
    EXPECT_EQ(InputState.TouchFrameLog.Count, 0);
}

TEST_F(WindowProcInputTest, TouchFrameKeepsPointsStillDownWithTruncatedPositions) {
    InstallFakeTouch();
    // The touch with id 8 has been lifted and must be dropped, which moves id 9 up to index 1 of
    // the frame.
    Touch.Inputs = {Input(12345, 6789, 7, Win32::TOUCHEVENTF_DOWN, 1500),
                    Input(500, 500, 8, Win32::TOUCHEVENTF_UP), Input(-150, -99, 9, Win32::TOUCHEVENTF_MOVE)};
    SendTouch(3, 0x1234);
    EXPECT_EQ(Touch.AskedHandle, reinterpret_cast<Win32::HTOUCHINPUT>(0x1234));
    EXPECT_EQ(Touch.AskedSize, static_cast<int>(sizeof(Win32::TOUCHINPUT)));
    ASSERT_EQ(InputState.TouchFrameLog.Count, 1);
    const TouchFrame& frame = InputState.CurrentTouchFrame;
    // The first input's 1500 times 1000; the other two inputs have time 0.
    EXPECT_EQ(frame.Time, 1500000);
    ASSERT_EQ(frame.PointCount, 2);
    EXPECT_EQ(frame.Points[0].Id, 7);
    EXPECT_EQ(frame.Points[0].X, 123);
    EXPECT_EQ(frame.Points[0].Y, 67);
    // Hundredths are cut toward zero, also left of and above the origin.
    EXPECT_EQ(frame.Points[1].Id, 9);
    // -150 becomes -1 and -99 becomes 0; rounding down would give -2 and -1.
    EXPECT_EQ(frame.Points[1].X, -1);
    EXPECT_EQ(frame.Points[1].Y, 0);
    EXPECT_EQ(frame.Points[1].Device, 0);
    ASSERT_EQ(Touch.Closed.size(), 1u);
    EXPECT_EQ(Touch.Closed[0], reinterpret_cast<Win32::HTOUCHINPUT>(0x1234));
}

TEST_F(WindowProcInputTest, TwentyTouchesAreReadWholeAndTheFrameHoldsSixteen) {
    InstallFakeTouch();
    // Ids run from 100 to 119, and only 102 is lifted. That leaves 19 touches down, still more
    // than a frame holds.
    for (int i = 0; i < 20; ++i)
        Touch.Inputs.push_back(
            Input(i * 100, 0, 100 + i, i == 2 ? Win32::TOUCHEVENTF_UP : Win32::TOUCHEVENTF_MOVE));
    SendTouch(20, 0x99);
    // The read asks for all 20 although the frame keeps fewer; the fake would refuse any other
    // count.
    EXPECT_EQ(Touch.AskedCount, 20u);
    const TouchFrame& frame = InputState.CurrentTouchFrame;
    ASSERT_EQ(frame.PointCount, TouchPointsPerFrame);
    for (int i = 0; i < frame.PointCount; ++i) EXPECT_NE(frame.Points[i].Id, 102) << i;
    // Ids 100 and 101 fill the first two places, and 103 takes the one that 102 would have had.
    EXPECT_EQ(frame.Points[2].Id, 103);
    EXPECT_EQ(Touch.Closed.size(), 1u);
}

TEST_F(WindowProcInputTest, FailedTouchReadAddsNoFrameButClosesTheHandle) {
    InstallFakeTouch();
    Touch.Succeeds = false;
    // One count lies within the sixteen points of a frame and the other just above it, so the
    // handle must be closed on failure for both.
    for (Win32::UINT count : {1u, 17u}) {
        SCOPED_TRACE(count);
        // Starts the close count afresh for each round; the frame log is not reset and must stay
        // empty through both.
        Touch.Closed.clear();
        SendTouch(count, 0x42);
        EXPECT_EQ(InputState.TouchFrameLog.Count, 0);
        EXPECT_EQ(Touch.Closed.size(), 1u);
    }
}

} // namespace
