// Keyboard, mouse, game-pad and touch input: the global input record, the
// queries the engine and the rest of the library read input through, and the
// input system's start and end. The devices behind it are opened, read and
// closed by the Windows back end (Windows/VaInputWin.cpp). Main thread only.
#pragma once

#include "VaCommon.h"
#include "platform/input/InputDevices.h"

#include <cstdint>

namespace VaVor {

constexpr int MaxJoypads = 16;
constexpr int KeyToPadButtons = 32;
constexpr int KeyToPadCodes = 4;
constexpr int MouseLogSize = 64;
constexpr int TouchLogSize = 120;
constexpr int TouchPointsPerFrame = 16;
constexpr int DefaultDeadZone = 22937; // 0.35 on the 0..65536 scale
constexpr double DefaultDeadZoneRate = 0.35;
// Input-type bit that adds the keyboard to a pad's button mask.
constexpr int InputTypeKeyboard = 0x1000;

struct MouseLogEntry {
    int Reserved; // 0
    int Button;   // 1 left, 2 right, 4 middle
    int X, Y;     // game-screen coordinates
    int Unused;
};

struct MouseEventEntry {
    int Event; // 0 pressed, 1 released
    int Button;
    int X, Y;
    int Inserted; // 1 for an entry the log inserted itself
};

struct TouchPoint {
    int Device; // always 0
    int Id;
    int X, Y;
    std::uint8_t Reserved[16];
};

struct TouchFrame {
    std::int64_t Time; // message time in ms x 1000
    int Reserved;
    int PointCount; // at most 16
    TouchPoint Points[TouchPointsPerFrame];
};

template <class Entry> struct TOUCH_LOG {
    int Count;
    Entry Entries[TouchLogSize];
    int Head;
};

struct JoypadVibrationSlot {
    int Playing;
    int Power;    // 0..10000
    int PlayTime; // ms, -1 until stopped
    int Elapsed;
    int LastCountTick;
    int LastApplyTick;
    int AppliedPlaying;
    int AppliedPower;
    Win32::IDirectInputEffect* Effect;
};

struct JoypadXInputState {
    std::uint8_t Buttons[16]; // byte i = bit i of the XInput button word
    std::uint8_t LeftTrigger;
    std::uint8_t RightTrigger;
    std::int16_t ThumbLX, ThumbLY, ThumbRX, ThumbRY; // up is positive
};
static_assert(sizeof(JoypadXInputState) == 26);

struct JOYPAD_RECORD {
    std::uint32_t LastUpdateTick;
    JoypadVibrationSlot Vibration[2]; // 0 left motor / constant force, 1 right motor / sine
    int Spare;
    int DeadZone; // 0..65536
    double DeadZoneRate;
    int ButtonCount;
    Win32::DIJOYSTATE State;
    JoypadXInputState XInputState;
    int XInputIndex; // 0..3, -1 when not an XInput pad
    Win32::IDirectInputDevice8W* Device;
    Win32::HANDLE Event;
    int HasZAndR;
    int Caps; // winmm JOYCAPS wCaps bits
    char16_t InstanceName[260];
    char16_t ProductName[260];
    Win32::GUID InstanceGuid;
    Win32::GUID ProductGuid;
    int Spare2;
};

// The dead zone a caller set for a pad number. The pads are registered anew at every device
// change, and a pad connected later takes the zone asked for its number before it came.
struct PAD_DEAD_ZONE {
    int Set;
    int Value; // 0..65536
    double Rate;
};

using XINPUT_GET_STATE = Win32::DWORD (*)(Win32::DWORD userIndex, Win32::XINPUT_STATE* state);
using XINPUT_SET_STATE = Win32::DWORD (*)(Win32::DWORD userIndex, Win32::XINPUT_VIBRATION* vibration);

struct INPUT_STATE {
    int Initialized;
    std::uint32_t LastKeyboardTick;
    std::uint8_t KeyStates[256]; // by key code, bit 7 = down
    int KeyMapInitialized;
    int KeyToPadMap[MaxJoypads][KeyToPadButtons][KeyToPadCodes];
    int WindowsMouseFlag;
    std::uint8_t MouseButtons[5]; // left, right, middle, X1, X2 (0/1)
    int WheelAccumulator;
    int MouseLogCount;
    MouseLogEntry MouseLog[MouseLogSize];
    int MouseEventCount;
    MouseEventEntry MouseEvents[MouseLogSize];
    int MouseEventLastValid[3];
    MouseEventEntry MouseEventLast[3];
    int PadCount;
    JOYPAD_RECORD Pads[MaxJoypads];
    int DeadZoneDefaultSet;
    int DeadZoneDefault;
    double DeadZoneDefaultRate;
    PAD_DEAD_ZONE SetDeadZones[MaxJoypads]; // by pad number - 1
    int UserFlag1;
    int UserFlag2;
    TOUCH_LOG<TouchFrame> TouchFrameLog;
    TOUCH_LOG<TouchPoint> TouchedLog;
    TOUCH_LOG<TouchPoint> ReleasedLog;
    int PrimaryTouchDevice;
    int PrimaryTouchId;
    int PrimaryTouchIndex;
    TouchFrame CurrentTouchFrame;
    // Device part (the Windows back end).
    Win32::HMODULE XInputLibrary;
    XINPUT_GET_STATE XInputGetStateEntry;
    XINPUT_SET_STATE XInputSetStateEntry;
    int DirectInputRequested;
    int DirectInputOff;
    Win32::IDirectInput8W* DirectInput; // or DirectInputMarker
    int XInputPadCount;
    Win32::IDirectInputDevice8W* MouseDevice;
    Win32::IDirectInputDevice8W* KeyboardDevice;
    Win32::HANDLE KeyboardEvent;
    int KeyboardRefreshGuard;
    int StartupGuard;
};

extern INPUT_STATE InputState;
// The DirectInput field's value after a start-up without DirectInput.
inline Win32::IDirectInput8W* const DirectInputMarker =
    reinterpret_cast<Win32::IDirectInput8W*>(~static_cast<std::uintptr_t>(0));

// ---- Input system (front end) ----
int InitializeInputSystem();
int TerminateInputSystem();
int EnsureInputSystem();
int SetupJoypads();
int ReleaseJoypads();
int RefreshKeyboardState(int pump);
int TestKeyPressed(int keyCode);
int ReadAllKeyStates(std::uint8_t* states);
int IsXInputPad(int inputType);
int GetJoypadDeviceState(int inputType, Win32::DIJOYSTATE* state);
int ReadJoypadXInputState(int inputType, JoypadXInputState* state);
int ReadJoypadButtonMask(int inputType);
int SetJoypadDeadZone(int inputType, double zone);
int StopJoypadVibration(int inputType, int motor);
int UpdateJoypadVibration();
int ApplyJoypadVibration();
int ReadMouseButtons();
int ReadMouseWheelDelta(int clear);
int QueryMouseGamePosition(int* x, int* y);
int MoveMouseCursorTo(int x, int y);
int AddTouchFrame(const TouchFrame* frame);
int CountTouchPoints();
int ReadTouchPoint(int index, int* x, int* y, int* id, int* device, int* reserved);
int AppendMouseInputLog(int button, int x, int y);
int AppendMouseEventLog(int button, int x, int y, int event, int inserted);
int SetInputUserFlag1();
int ClearInputUserFlag1();
int SetInputUserFlag2();
int ClearInputUserFlag2();

// ---- Device start-up and shutdown (Windows back end) ----
int SetDirectInputUse(int flag);
int StartInputPlatform();
int EnumerateJoypads();
Win32::BOOL RegisterDirectInputPad(const Win32::DIDEVICEINSTANCEW* instance, void* context);
int IsXInputDeviceByWmi(const Win32::GUID* productGuid);
int StopInputPlatform();
int ReleaseJoypadDevices();
// Writes the default KeyToPadMap.
void WriteDefaultKeyToPadMap();

// ---- Device reads and force feedback (Windows back end) ----
int UpdateKeyboardState(int pump);
int ReadMouseButtonsCore();
int ReadMouseWheelCore(int clear);
int UpdateJoypadState(int pad);
int DriveJoypadMotors();
int ReacquireInputDevices();
int ApplyDeadZoneToDevice(JOYPAD_RECORD* pad);
int HasVibrationMotor(const JOYPAD_RECORD* pad, int slot);
// 1 when the mouse (and keyboard) go through DirectInput.
int UsesDirectInputMouse();
int UsesDirectInputKeyboard();

} // namespace VaVor
