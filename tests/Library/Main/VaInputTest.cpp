// The input front end: key tests, the pad button mask with the key-to-pad
// map, pad state queries, dead zones, vibration, mouse buttons, wheel, cursor,
// the mouse logs and touch points; input comes from the test input script
// through the platform layer.
#include "VaInput.h"

#include "../../platform/input/InputScriptSupport.h"
#include "InputTestSupport.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using namespace VaVor;
using VaVorTest::InputTest;
using VaVorTest::ScopedInputScript;

// The default map of pad 1, one key per frame: the key's script name and the mask bit it sets.
struct KEY_BIT {
    const char* Key;
    int Bit;
};
// The script builder and the test both walk this table in order, so a new row needs no other
// change. Arrow keys and their keypad twins share a bit.
const KEY_BIT DefaultKeyBits[] = {
    {"Keypad 2", 0}, {"Down", 0}, {"Keypad 4", 1}, {"Left", 1}, {"Keypad 6", 2}, {"Right", 2},
    {"Keypad 8", 3}, {"Up", 3},   {"Z", 4},        {"X", 5},    {"C", 6},        {"A", 7},
    {"S", 8},        {"D", 9},    {"Q", 10},       {"W", 11},   {"Escape", 12},  {"Space", 13},
};

// Gives each row two frames, down and then up: row 0 is pressed at frame 1 and released at frame
// 2, row 1 is pressed at frame 3. Frame 0 stays empty for the check that nothing is held.
std::string OneKeyPerFrameScript() {
    std::string script;
    int frame = 1;
    for (const KEY_BIT& row : DefaultKeyBits) {
        script += std::to_string(frame) + " key " + row.Key + " down\n";
        script += std::to_string(frame + 1) + " key " + row.Key + " up\n";
        frame += 2;
    }
    return script;
}

// Both keyboard paths: DirectInput's keyboard (1) and the Windows key state (0).
class KeyboardPathTest : public InputTest, public ::testing::WithParamInterface<int> {};

TEST_P(KeyboardPathTest, DefaultKeyMapGivesPad1Buttons) {
    ScopedInputScript script(OneKeyPerFrameScript());
    // The choice of path comes before the start of the input system, an order the other tests keep
    // too.
    SetDirectInputUse(GetParam());
    ASSERT_EQ(InitializeInputSystem(), 0);
    EXPECT_EQ(UsesDirectInputKeyboard(), GetParam());
    FreshReads();
    EXPECT_EQ(ReadJoypadButtonMask(InputTypeKeyboard), 0);
    for (const KEY_BIT& row : DefaultKeyBits) {
        NextFrame();
        // Compares the whole mask, so a key that sets a second bit fails as well. The two
        // NextFrame calls per row must stay in step with the two frames per row in the script.
        EXPECT_EQ(ReadJoypadButtonMask(InputTypeKeyboard), 1 << row.Bit) << row.Key;
        NextFrame();
        EXPECT_EQ(ReadJoypadButtonMask(InputTypeKeyboard), 0) << row.Key;
    }
}

TEST_P(KeyboardPathTest, KeyTestsAndAllKeyStates) {
    ScopedInputScript script("0 key Return down\n0 key Right Shift down\n1 key Return up\n");
    SetDirectInputUse(GetParam());
    ASSERT_EQ(InitializeInputSystem(), 0);
    FreshReads();
    // Key numbers are DirectInput scan codes on both paths, so the Windows path has to translate:
    // 0x1C is Return.
    EXPECT_EQ(TestKeyPressed(0x1C), 1);
    // Through the Windows key state the Return key also sets the numeric-pad enter.
    EXPECT_EQ(TestKeyPressed(0x9C), GetParam() ? 0 : 1);
    EXPECT_EQ(TestKeyPressed(0x36), 1); // right shift
    EXPECT_EQ(TestKeyPressed(0x2C), 0);
    // Past the end of the 256-entry key table; the query must answer 0 and not read beyond it.
    EXPECT_EQ(TestKeyPressed(300), 0);
    std::uint8_t states[256];
    ASSERT_EQ(ReadAllKeyStates(states), 0);
    // The bulk read gives plain 1 and 0, not the raw high-bit values of the system's key table.
    EXPECT_EQ(states[0x1C], 1);
    EXPECT_EQ(states[0x1D], 0);
    // Frame 1 of the script releases Return.
    NextFrame();
    EXPECT_EQ(TestKeyPressed(0x1C), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, KeyboardPathTest, ::testing::Values(1, 0));

TEST_F(InputTest, QueriesStartTheInputSystemOnDemand) {
    ScopedInputScript script("0 key Z down\n");
    // Only the path is chosen here; InitializeInputSystem is left out on purpose so that the query
    // has to bring the system up.
    SetDirectInputUse(1);
    EXPECT_EQ(InputState.Initialized, 0);
    EXPECT_EQ(TestKeyPressed(0x2C), 0); // the first query only starts the system
    EXPECT_EQ(InputState.Initialized, 1);
    FreshReads();
    EXPECT_EQ(TestKeyPressed(0x2C), 1);
}

// ---- Pads ----

TEST_F(InputTest, PadButtonMaskFromAxesPovAndButtons) {
    // Frame 1 holds two direction buttons, frame 2 swaps them for the stick and two face buttons,
    // and frame 3 adds a keyboard key while the pad stays as it was.
    ScopedInputScript script("0 pad 1 connect\n"
                             "1 pad 1 button up down\n"
                             "1 pad 1 button left down\n"
                             "2 pad 1 button up up\n"
                             "2 pad 1 button left up\n"
                             "2 pad 1 axis lx -20000\n"
                             "2 pad 1 axis ly -20000\n"
                             "2 pad 1 button a down\n"
                             "2 pad 1 button y down\n"
                             "3 key X down\n");
    SetDirectInputUse(1);
    ASSERT_EQ(InitializeInputSystem(), 0);
    ASSERT_EQ(InputState.PadCount, 1);
    FreshReads();
    EXPECT_EQ(ReadJoypadButtonMask(1), 0);
    NextFrame();
    // The POV angle counts hundredths of a degree clockwise from up, so 31500 is up and left: bit
    // 3 (8) and bit 1 (2).
    EXPECT_EQ(ReadJoypadButtonMask(1), 8 | 2); // POV 31500 with centred axes
    NextFrame();
    // Left stick left and down; A and Y are button bytes 0 and 3.
    EXPECT_EQ(ReadJoypadButtonMask(1), 2 | 1 | (1 << 4) | (1 << 7));
    NextFrame();
    // The X key is down now, but pad 1 without the keyboard flag must not show it. With the flag
    // the key's bit 5 is merged into the pad's bits.
    EXPECT_EQ(ReadJoypadButtonMask(1), 2 | 1 | (1 << 4) | (1 << 7));
    EXPECT_EQ(ReadJoypadButtonMask(1 | InputTypeKeyboard), 2 | 1 | (1 << 4) | (1 << 7) | (1 << 5));
    EXPECT_EQ(ReadJoypadButtonMask(InputTypeKeyboard), 1 << 5);
    // A pad that does not exist gives nothing, with or without the keyboard
    // (its row of the map holds no keys); absurd types are harmless.
    EXPECT_EQ(ReadJoypadButtonMask(2), 0);
    EXPECT_EQ(ReadJoypadButtonMask(2 | InputTypeKeyboard), 0);
    EXPECT_EQ(ReadJoypadButtonMask(20 | InputTypeKeyboard), 0);
    EXPECT_EQ(ReadJoypadButtonMask(-5), 1 << 5); // negative: no pad, the keyboard's first row
}

TEST_F(InputTest, PadQueriesOfMissingPadsGiveCentredZeroes) {
    ScopedInputScript script("0 pad 1 connect\n");
    SetDirectInputUse(1);
    ASSERT_EQ(InitializeInputSystem(), 0);
    EXPECT_EQ(IsXInputPad(1), 1);
    // The keyboard flag is ignored when the pad number is worked out; pad numbers start at 1, so 0
    // is refused below.
    EXPECT_EQ(IsXInputPad(1 | InputTypeKeyboard), 1);
    EXPECT_EQ(IsXInputPad(2), -1);
    EXPECT_EQ(IsXInputPad(0), -1);
    Win32::DIJOYSTATE state;
    // Filled with 0x55 so that the zeros checked below can only have been written by the failing
    // call.
    std::memset(&state, 0x55, sizeof state);
    EXPECT_EQ(GetJoypadDeviceState(2, &state), -1);
    EXPECT_EQ(state.lX, 0);
    EXPECT_EQ(state.rgbButtons[0], 0);
    // All bits set means a centred POV; a 0 here would mean that up is held.
    for (Win32::DWORD pov : state.rgdwPOV) EXPECT_EQ(pov, 0xFFFFFFFFu);
    JoypadXInputState xinput;
    std::memset(&xinput, 0x55, sizeof xinput);
    EXPECT_EQ(ReadJoypadXInputState(2, &xinput), -1);
    EXPECT_EQ(xinput.ThumbLX, 0);
    // With a null target the call still reports whether the pad exists.
    EXPECT_EQ(GetJoypadDeviceState(1, nullptr), 0);
    EXPECT_EQ(ReadJoypadXInputState(1, nullptr), 0);
}

// XInput thumbs and triggers through the dead zone, one frame per case.
TEST_F(InputTest, XInputAxesThroughTheDeadZone) {
    // The part beyond the dead zone is stretched to 0..1000: 20000 gives (20000 - 11468) * 1000 /
    // (32767 - 11468) = 400. 11469 is only one step outside and still rounds down to 0, and -32768
    // gives just over 1000 before the cut to a whole number.
    struct AXIS_CASE {
        int Thumb;   // left X and (negated meaning) left Y
        int ExpectX; // with the default dead zone 22937 (h = 11468)
    } cases[] = {
        {32767, 1000}, {-32768, -1000}, {11468, 0}, {11469, 0}, {20000, 400}, {-20000, -400}, {0, 0},
    };
    // Frame 0 only connects the pad and case number n sits at frame n + 1, which is why the
    // reading loop calls NextFrame before its first check.
    std::string text = "0 pad 1 connect\n";
    int frame = 1;
    for (const AXIS_CASE& row : cases) {
        text += std::to_string(frame) + " pad 1 axis lx " + std::to_string(row.Thumb) + "\n";
        text += std::to_string(frame) + " pad 1 axis ly " + std::to_string(row.Thumb) + "\n";
        ++frame;
    }
    ScopedInputScript script(text);
    SetDirectInputUse(1);
    ASSERT_EQ(InitializeInputSystem(), 0);
    for (const AXIS_CASE& row : cases) {
        NextFrame();
        Win32::DIJOYSTATE state{};
        ASSERT_EQ(GetJoypadDeviceState(1, &state), 0);
        EXPECT_EQ(state.lX, row.ExpectX) << row.Thumb;
        EXPECT_EQ(state.lY, -row.ExpectX) << row.Thumb; // up is negative in this layout
        JoypadXInputState raw{};
        ASSERT_EQ(ReadJoypadXInputState(1, &raw), 0);
        // The raw XInput state bypasses the dead zone and keeps the script's value.
        EXPECT_EQ(raw.ThumbLX, row.Thumb);
    }
}

TEST_F(InputTest, TriggersMakeTheZAxis) {
    ScopedInputScript script("0 pad 1 axis lt 255\n"
                             "1 pad 1 axis rt 255\n"
                             "2 pad 1 axis lt 0\n");
    SetDirectInputUse(1);
    ASSERT_EQ(InitializeInputSystem(), 0);
    // Without a dead zone, a full trigger value of 255 maps to the full 1000.
    ASSERT_EQ(SetJoypadDeadZone(1, 0.0), 0);
    // Script values hold until changed: frame 0 has the left trigger alone, frame 1 adds the right
    // one, and frame 2 lets the left go. The first value belongs to frame 0, so NextFrame comes at
    // the end of the loop.
    const int expected[] = {1000, 0, -1000}; // left, both (1000 - 1000), right
    for (int z : expected) {
        FreshReads();
        Win32::DIJOYSTATE state{};
        ASSERT_EQ(GetJoypadDeviceState(1, &state), 0);
        EXPECT_EQ(state.lZ, z);
        NextFrame();
    }
}

TEST_F(InputTest, DeadZoneIsClampedAndStored) {
    ScopedInputScript script("0 pad 1 connect\n");
    SetDirectInputUse(1);
    ASSERT_EQ(InitializeInputSystem(), 0);
    // A reference to the live record, so it shows each change that SetJoypadDeadZone makes.
    const JOYPAD_RECORD& pad = InputState.Pads[0];
    EXPECT_EQ(pad.DeadZone, DefaultDeadZone);
    struct ZONE_CASE {
        double Zone, Rate;
        int Value;
    } cases[] = {{1.5, 1.0, 65536},
                 {-0.2, 0.0, 0},
                 {0.5, 0.5, 32768},
                 {std::numeric_limits<double>::quiet_NaN(), 0.0, 0}};
    // The rate is held to 0..1 and the stored value is the rate times 65536, so 0.5 gives 32768.
    // NaN compares false with every number, so a plain pair of range tests would let it through;
    // it has to end as 0.
    for (const ZONE_CASE& row : cases) {
        EXPECT_EQ(SetJoypadDeadZone(1, row.Zone), 0);
        EXPECT_EQ(pad.DeadZoneRate, row.Rate);
        EXPECT_EQ(pad.DeadZone, row.Value);
    }
    EXPECT_EQ(SetJoypadDeadZone(9, 0.5), 0); // a pad that does not exist
}

TEST_F(InputTest, VibrationDrivesTheXInputMotorsAndEndsOnTime) {
    ScopedInputScript script("0 pad 1 connect\n");
    SetDirectInputUse(1);
    ASSERT_EQ(InitializeInputSystem(), 0);
    JOYPAD_RECORD& pad = InputState.Pads[0];
    EXPECT_EQ(HasVibrationMotor(&pad, 0), 1);
    // Slot 0 drives the left motor and slot 1 the right. Power runs to 10000 and the motor speed
    // to 65535, so 5000 gives 5000 * 65535 / 10000 = 32767.
    pad.Vibration[0] = JoypadVibrationSlot{1, 5000, -1, 0, 0, 0, 0, 0, nullptr};
    pad.Vibration[1] = JoypadVibrationSlot{1, 10000, -1, 0, 0, 0, 0, 0, nullptr};
    ApplyJoypadVibration();
    Win32::WORD left = 0, right = 0;
    // XInput counts its users from 0, so user 0 is the pad that the library calls pad 1.
    Win32::QueryXInputRumble(0, &left, &right);
    EXPECT_EQ(left, 32767);
    EXPECT_EQ(right, 65535);

    EXPECT_EQ(StopJoypadVibration(1, 0), 0);
    EXPECT_EQ(pad.Vibration[0].Playing, 0);
    // Stopping also puts the power back to 10000, not 0. The restart further down relies on this:
    // it sets only Playing and expects full speed. The other motor must keep running.
    EXPECT_EQ(pad.Vibration[0].Power, 10000);
    Win32::QueryXInputRumble(0, &left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 65535);

    // A play time of 0 runs out at the next frame's count.
    pad.Vibration[1].PlayTime = 0;
    // Dating the last count 5 ms back makes the elapsed time exceed the play time of 0, so the
    // test need not wait.
    pad.Vibration[1].LastCountTick = GetMsTick() - 5;
    UpdateJoypadVibration();
    EXPECT_EQ(pad.Vibration[1].Playing, 0);
    Win32::QueryXInputRumble(0, &left, &right);
    EXPECT_EQ(right, 0);

    // An inactive window stills the motors.
    pad.Vibration[0].Playing = 1;
    ApplyJoypadVibration();
    Win32::QueryXInputRumble(0, &left, &right);
    EXPECT_EQ(left, 65535);
    // The slot is still marked as playing; only the window state changes, and applying the
    // vibration again must send speed 0 to the motor.
    WindowState.WindowActive = 0;
    ApplyJoypadVibration();
    Win32::QueryXInputRumble(0, &left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(pad.Vibration[0].AppliedPlaying, 0);
}

// ---- Mouse ----

TEST_F(InputTest, MouseButtonsAndWheelThroughDirectInput) {
    ScopedInputScript script("0 mouse left down\n0 mouse middle down\n0 wheel -2\n1 wheel 5\n");
    SetDirectInputUse(1);
    ASSERT_EQ(InitializeInputSystem(), 0);
    ASSERT_EQ(UsesDirectInputMouse(), 1);
    // Bit 0 is the left button and bit 2 the middle one.
    EXPECT_EQ(ReadMouseButtons(), 1 | 4);
    EXPECT_EQ(ReadMouseWheelDelta(1), -2);
    NextFrame();
    // An argument of 0 reads the wheel and leaves it, while 1 reads and resets it. So 5 is seen
    // twice, and then 0.
    EXPECT_EQ(ReadMouseWheelDelta(0), 5);
    EXPECT_EQ(ReadMouseWheelDelta(1), 5);
    EXPECT_EQ(ReadMouseWheelDelta(1), 0);
}

TEST_F(InputTest, MouseButtonsThroughTheWindowsKeyState) {
    ScopedInputScript script("0 mouse right down\n0 mouse x1 down\n");
    SetDirectInputUse(0);
    ASSERT_EQ(InitializeInputSystem(), 0);
    ASSERT_EQ(UsesDirectInputMouse(), 0);
    FreshReads();
    // Right is bit 1 and the first extra button bit 3, the same mask layout as on the DirectInput
    // path.
    EXPECT_EQ(ReadMouseButtons(), 2 | 8);
}

TEST_F(InputTest, WheelOfTheWindowKeepsTheRemainder) {
    SetDirectInputUse(0);
    // Windows reports 120 units per wheel step. -250 / 120 is -2, and the remaining -10 stays for
    // the next read, so slow wheels lose no movement.
    WindowState.WheelDelta = -250;
    EXPECT_EQ(ReadMouseWheelDelta(1), -2);
    EXPECT_EQ(WindowState.WheelDelta, -10);
    WindowState.WheelDelta = 370;
    // Reading without reset gives 370 / 120 = 3 and must leave all 370 units in place.
    EXPECT_EQ(ReadMouseWheelDelta(0), 3);
    EXPECT_EQ(WindowState.WheelDelta, 370);
    // WindowState is shared by the tests, so the leftover must not reach the next one.
    WindowState.WheelDelta = 0;
}

TEST_F(InputTest, CursorMovesToTheScaledClientPosition) {
    const WINDOW_STATE saved = WindowState;
    WindowState.WindowMode = 1;
    WindowState.ExtendRateX = WindowState.ExtendRateY = 2.0;
    // A client area of 1280 x 960 pixels at (100, 50); with the scale of 2 this stands for a game
    // screen of 640 x 480.
    WindowState.ClientScreenRect = Win32::RECT{100, 50, 1380, 1010};
    WindowState.WindowMaximized = 0;
    struct MOVE_CASE {
        int X, Y, ScreenX, ScreenY;
    } cases[] = {{10, 20, 120, 90}, {1000, -5, 100 + 1280, 50}, {640, 480, 100 + 1280, 50 + 960}};
    for (const MOVE_CASE& row : cases) {
        EXPECT_EQ(MoveMouseCursorTo(row.X, row.Y), 0);
        Win32::POINT point{};
        Win32::GetCursorPos(&point);
        EXPECT_EQ(point.x, row.ScreenX);
        EXPECT_EQ(point.y, row.ScreenY);
    }
    // And back to game coordinates.
    EXPECT_EQ(MoveMouseCursorTo(10, 20), 0);
    int x = 0, y = 0;
    EXPECT_EQ(QueryMouseGamePosition(&x, &y), 0);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 20);
    // Copies back only the members laid out before LibraryLock, so the lock is not overwritten. A
    // test that changes a member behind the lock has to restore it separately.
    std::memcpy(static_cast<void*>(&WindowState), &saved, offsetof(WINDOW_STATE, LibraryLock));
}

TEST_F(InputTest, MouseInputLogHoldsSixtyFourPresses) {
    // One more than fits. Entry 63 must still be the press with X 63, so a full log drops the new
    // press instead of the oldest.
    for (int i = 0; i < 65; ++i) AppendMouseInputLog(1, i, i * 2);
    EXPECT_EQ(InputState.MouseLogCount, 64);
    EXPECT_EQ(InputState.MouseLog[63].X, 63);
    EXPECT_EQ(InputState.MouseLog[63].Y, 126);
    EXPECT_EQ(InputState.MouseLog[63].Button, 1);
}

TEST_F(InputTest, MouseEventLogFillsInMissingOppositeEvents) {
    // The fourth argument is 0 for a press and 1 for a release.
    AppendMouseEventLog(1, 10, 10, 0, 0); // press
    AppendMouseEventLog(1, 11, 11, 0, 0); // press again: a release is inserted between
    ASSERT_EQ(InputState.MouseEventCount, 3);
    const MouseEventEntry& inserted = InputState.MouseEvents[1];
    EXPECT_EQ(inserted.Event, 1);
    EXPECT_EQ(inserted.X, -100);
    EXPECT_EQ(inserted.Y, -100);
    EXPECT_EQ(inserted.Inserted, 1);
    EXPECT_EQ(InputState.MouseEvents[2].X, 11);
    AppendMouseEventLog(1, 12, 12, 1, 0); // the real release follows an inserted one of its kind
    EXPECT_EQ(InputState.MouseEventCount, 3);
    // The count stays at 3, yet the button's last-event record takes the position of the real
    // release.
    EXPECT_EQ(InputState.MouseEventLast[0].X, 12);
    AppendMouseEventLog(2, 5, 5, 0, 0); // the right button has its own slot
    EXPECT_EQ(InputState.MouseEventCount, 4);
    EXPECT_EQ(InputState.MouseEventLastValid[1], 1);
    // Presses and releases alternate, so no opposite events need inserting; the 4 entries plus 100
    // more simply run into the limit of 64.
    for (int i = 0; i < 100; ++i) AppendMouseEventLog(4, i, i, i % 2, 0);
    EXPECT_EQ(InputState.MouseEventCount, 64);
}

// ---- Touch ----

TouchFrame MakeFrame(std::initializer_list<int> ids) {
    // Zeroed, so the device of each point reads 0. The position follows from the id: id 5 lies at
    // (50, 100). The list must fit in Points, as nothing checks its length.
    TouchFrame frame{};
    for (int id : ids) {
        TouchPoint& point = frame.Points[frame.PointCount++];
        point.Id = id;
        point.X = id * 10;
        point.Y = id * 20;
        point.Reserved[0] = static_cast<std::uint8_t>(id);
    }
    return frame;
}

TEST_F(InputTest, TouchFramesLogTouchedAndReleasedPoints) {
    TouchFrame first = MakeFrame({1, 2});
    AddTouchFrame(&first);
    EXPECT_EQ(InputState.TouchedLog.Count, 2);
    EXPECT_EQ(InputState.PrimaryTouchId, 1);
    TouchFrame second = MakeFrame({2, 3});
    AddTouchFrame(&second);
    // Frames are compared by id: 2 is in both and is not logged again, 3 is new, and 1 is gone and
    // goes to the released log.
    EXPECT_EQ(InputState.TouchedLog.Count, 3);
    EXPECT_EQ(InputState.TouchedLog.Entries[2].Id, 3);
    EXPECT_EQ(InputState.ReleasedLog.Count, 1);
    EXPECT_EQ(InputState.ReleasedLog.Entries[0].Id, 1);
    EXPECT_EQ(InputState.PrimaryTouchId, 2); // the primary point left: the first point takes over
    EXPECT_EQ(InputState.PrimaryTouchIndex, 0);
    TouchFrame third = MakeFrame({5, 2});
    AddTouchFrame(&third);
    // The primary point is followed by its id 2, which now stands second in the frame, so only its
    // index changes.
    EXPECT_EQ(InputState.PrimaryTouchIndex, 1);

    EXPECT_EQ(CountTouchPoints(), 2);
    // The value -7 shows whether a failed read wrote anything. Two points are down, so index 2 is
    // the first one out of range.
    int x = -7, y = -7, id = -7, device = -7, reserved = -7;
    EXPECT_EQ(ReadTouchPoint(2, &x, &y, &id, &device, &reserved), -1);
    EXPECT_EQ(x, -7); // untouched
    EXPECT_EQ(ReadTouchPoint(-1, &x, nullptr, nullptr, nullptr, nullptr), -1);
    ASSERT_EQ(ReadTouchPoint(0, &x, &y, &id, &device, &reserved), 0);
    EXPECT_EQ(x, 50);
    EXPECT_EQ(y, 100);
    EXPECT_EQ(id, 5);
    EXPECT_EQ(device, 0);
    EXPECT_EQ(reserved, 5);

    TouchFrame none{};
    AddTouchFrame(&none);
    EXPECT_EQ(InputState.PrimaryTouchIndex, -1);
    EXPECT_EQ(InputState.ReleasedLog.Count, 4); // 1, then 3, then 5 and 2

    // A frame claiming more points than it holds is read as a full frame.
    TouchFrame bad = MakeFrame({1});
    bad.PointCount = 1000;
    AddTouchFrame(&bad);
    // Without this limit, a reader trusting PointCount would run past the array.
    EXPECT_EQ(CountTouchPoints(), TouchPointsPerFrame);
}

TEST_F(InputTest, TouchLogsAreRingsOf120) {
    // Each frame has one point with a new id, so it logs a touch and, from the second frame on,
    // the release of the previous id.
    for (int i = 0; i < 125; ++i) {
        TouchFrame frame = MakeFrame({i + 1});
        AddTouchFrame(&frame);
    }
    EXPECT_EQ(InputState.TouchFrameLog.Count, 120);
    // Head is the slot of the oldest entry: 125 writes into 120 slots wrap by 5. The last write,
    // number 124 counted from 0, went to slot 124 - 120 = 4.
    EXPECT_EQ(InputState.TouchFrameLog.Head, 5);
    // The oldest kept frame is number 6 (id 6); the newest overwrote slot 4.
    EXPECT_EQ(InputState.TouchFrameLog.Entries[5].Points[0].Id, 6);
    EXPECT_EQ(InputState.TouchFrameLog.Entries[4].Points[0].Id, 125);
    EXPECT_EQ(InputState.TouchedLog.Count, 120);
    EXPECT_EQ(InputState.ReleasedLog.Head, 4); // 124 releases
}

TEST_F(InputTest, UserSwitches) {
    SetInputUserFlag1();
    SetInputUserFlag2();
    EXPECT_EQ(InputState.UserFlag1, 1);
    EXPECT_EQ(InputState.UserFlag2, 1);
    ClearInputUserFlag1();
    ClearInputUserFlag2();
    EXPECT_EQ(InputState.UserFlag1, 0);
    EXPECT_EQ(InputState.UserFlag2, 0);
}

} // namespace
