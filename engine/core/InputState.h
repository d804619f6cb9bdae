#pragma once

// The key state that input polling publishes once per frame (g_InputState, filled by the
// frame's PollInput), which every layer reads, the engine's key codes, and the key-input
// commands' queries of that state. The key configuration, which the system state holds, is the
// world's (world/KeyConfiguration.h). Main thread only.

#include "platform/input/InputDevices.h"

#include "VaInput.h"

#include <cstdint>

// Engine key codes: 100 + scan code for the keyboard, 300 + button number for pad 1.
inline constexpr int KeyboardCodeBase = 100;
inline constexpr int KeyboardCodeLast = 355;
inline constexpr int PadCodeBase = 300;
inline constexpr int PadCodeLast = 320;
// A simulated mouse coordinate or wheel that was not given.
inline constexpr std::int32_t SimulatedNotGiven = -1000;

// Scan codes of the keys with fixed roles.
inline constexpr int ScanEscape = 0x01;
inline constexpr int ScanBackspace = 0x0E;
inline constexpr int ScanEnter = 0x1C;
inline constexpr int ScanLeftCtrl = 0x1D;
inline constexpr int ScanLeftShift = 0x2A;
inline constexpr int ScanRightShift = 0x36;
inline constexpr int ScanLeftAlt = 0x38;
inline constexpr int ScanSpace = 0x39;
inline constexpr int ScanCapsLock = 0x3A;
inline constexpr int ScanScrollLock = 0x46;
inline constexpr int ScanNum8 = 0x48;
inline constexpr int ScanNum4 = 0x4B;
inline constexpr int ScanNum6 = 0x4D;
inline constexpr int ScanNum2 = 0x50;
inline constexpr int ScanNum0 = 0x52;
inline constexpr int ScanKana = 0x70;
inline constexpr int ScanCancelExtra = 0x94; // read as cancel during replay playback
inline constexpr int ScanNumEnter = 0x9C;
inline constexpr int ScanRightCtrl = 0x9D;
inline constexpr int ScanPrintScreen = 0xB7;
inline constexpr int ScanRightAlt = 0xB8;
inline constexpr int ScanPause = 0xC5;
inline constexpr int ScanUp = 0xC8;
inline constexpr int ScanLeft = 0xCB;
inline constexpr int ScanRight = 0xCD;
inline constexpr int ScanDown = 0xD0;
inline constexpr int ScanInsert = 0xD2;
inline constexpr int ScanLeftWindows = 0xDB;
inline constexpr int ScanRightWindows = 0xDC;

// Pad buttons 1..15 as bits of the pad mask and of the key configuration's pad slots.
inline constexpr std::uint32_t PadButton1Bit = 0x10;
inline constexpr int PadButtonCount = 15;
inline constexpr std::uint32_t PadBitOfButton(int button) {
    return PadButton1Bit << (button - 1);
}

// Key-configuration slots.
inline constexpr int KeySlotDecide = 0;
inline constexpr int KeySlotCancel = 1;
inline constexpr int KeySlotSub = 2;

struct Game_InputState {
    // At rest, as after ResetInputState: every key enabled.
    Game_InputState();

    // Mouse buttons of the previous frame.
    std::uint8_t PrevMouseLeft = 0, PrevMouseRight = 0, PrevMouseMiddle = 0;
    // Directions held (replayable).
    std::uint8_t Up = 0, Down = 0, Left = 0, Right = 0;
    std::uint8_t CtrlHeld = 0, ShiftHeld = 0, CtrlPressed = 0, ShiftPressed = 0, AltHeld = 0;
    std::uint8_t UpPressed = 0, DownPressed = 0, LeftPressed = 0, RightPressed = 0;
    // Vertical and horizontal choice: the later pressed of an opposite pair is active.
    std::uint8_t VerticalUpActive = 0, VerticalDownActive = 0;
    std::uint8_t HorizontalLeftActive = 0, HorizontalRightActive = 0;
    // Four-way choice: at most one set.
    std::uint8_t FourWayUp = 0, FourWayDown = 0, FourWayLeft = 0, FourWayRight = 0;
    std::uint8_t MouseLeft = 0, MouseRight = 0, MouseMiddle = 0;
    std::uint8_t MouseLeftPressed = 0, MouseRightPressed = 0, MouseMiddlePressed = 0;
    std::int32_t MouseX = 0, MouseY = 0; // game pixels, clamped to the screen
    std::int32_t Direction8 = 0;         // numeric-pad layout 1..9, 0 none
    std::int32_t Direction4 = 0;         // 8, 2, 4, 6 or 0
    std::int32_t DirectionPressed = 0;   // four-way code just pressed, 0 none
    std::int32_t Direction4Repeat = 0;
    std::int32_t Direction8Changed = 0; // the new direction 8 when it changed this frame
    std::int32_t Direction8Repeat = 0;
    std::int32_t Wheel = 0; // notches since the last frame
    std::int32_t MouseMoveX = 0, MouseMoveY = 0;
    std::int32_t Vertical = 0, VerticalPressed = 0, VerticalRepeat = 0;       // 8, 2 or 0
    std::int32_t Horizontal = 0, HorizontalPressed = 0, HorizontalRepeat = 0; // 4, 6 or 0
    // Buttons from the devices this frame.
    std::uint8_t LiveDecide = 0, LiveCancel = 0, LiveSub = 0, LiveTrigger = 0;
    // Effective buttons (replayable): what the game reads.
    std::uint8_t Decide = 0, Cancel = 0, Sub = 0, Trigger = 0;
    std::uint8_t DecidePressed = 0, CancelPressed = 0, SubPressed = 0, TriggerPressed = 0;
    // Function keys.
    std::uint8_t F2Held = 0, F2Pressed = 0, F3Held = 0, F3Pressed = 0, F4Held = 0, F4Pressed = 0;
    std::uint8_t F5Held = 0, F5Pressed = 0, F6Held = 0, F6Pressed = 0, F7Held = 0, F7Pressed = 0;
    std::uint8_t F9Held = 0, F9Pressed = 0, F8Held = 0, F8Pressed = 0;
    std::uint8_t F10Held = 0, F10Pressed = 0, F10Released = 0;
    std::uint8_t F11Held = 0, F11Pressed = 0, F12Held = 0, F12Pressed = 0;
    std::uint8_t PrintHeld = 0, PrintPressed = 0; // Print Screen, Scroll Lock, Pause
    std::int32_t PrevMouseX = 0, PrevMouseY = 0;
    std::int32_t RawMouseX = 0, RawMouseY = 0; // before clamping
    std::uint8_t Keys[256] = {};               // 1 = down, after enables and simulation
    std::uint8_t RawKeys[256] = {};            // unfiltered, read even while inactive
    std::uint8_t PrevKeys[256] = {};
    std::int32_t DecideRepeatPulse = 0, CancelRepeatPulse = 0; // 1 on repeat frames
    std::int32_t DecideHoldFrames = 0, CancelHoldFrames = 0;
    std::uint8_t EnterHeld = 0, EnterPressed = 0;
    std::uint32_t PadMask = 0;
    // Simulated inputs for one frame (set by event commands, cleared after each poll).
    std::uint8_t SimDecide = 0, SimCancel = 0, SimSub = 0;
    std::uint8_t SimUp = 0, SimDown = 0, SimLeft = 0, SimRight = 0;
    std::uint8_t SimKeys[256] = {};
    std::uint8_t SimMouseLeft = 0, SimMouseMiddle = 0, SimMouseRight = 0;
    std::uint8_t SimWheelGiven = 0;
    std::int32_t SimMouseX = SimulatedNotGiven, SimMouseY = SimulatedNotGiven, SimWheel = SimulatedNotGiven;
    std::uint8_t SimPending = 0; // set by every simulated-input command
    // Requests to end an open string key input without the keyboard: the pad's configured cancel
    // or decide button newly pressed, or a simulated cancel or decide, in a poll that found the
    // input already open (the keyboard's Enter and Escape reach the key input itself).
    std::uint8_t StringInputCancelRequest = 0, StringInputFinishRequest = 0;
    // Input enables (1 = enabled).
    std::uint8_t KeyEnabled[256];
    std::uint8_t DecideEnabled = 1, CancelEnabled = 1, SubEnabled = 1;
    std::uint8_t UpEnabled = 1, DownEnabled = 1, LeftEnabled = 1, RightEnabled = 1;
    // The set the player's movement obeys.
    std::uint8_t MoveDecideEnabled = 1, MoveCancelEnabled = 1, MoveSubEnabled = 1;
    std::uint8_t MoveUpEnabled = 1, MoveDownEnabled = 1, MoveLeftEnabled = 1, MoveRightEnabled = 1;
    std::uint8_t MouseEnabled = 1, PadEnabled = 1;
    std::uint8_t EscapeHeld = 0, EscapePressed = 0;
    std::uint8_t HatUsable = 1;
    std::uint8_t WinKeyHeld = 0, WinKeyPressed = 0;
    Win32::DIJOYSTATE PadState{};
    VaVor::JoypadXInputState PadXInput{};
    std::uint8_t EnterSimulated = 0;
    // Hat in hundredths of a degree clockwise from up, -1 centred or no pad.
    std::int32_t HatRaw = -1, HatFourWay = -1, HatFourWayCopy = -1;
    std::int32_t StickX = 0, StickY = 0, Stick2X = 0, Stick2Y = 0;
    std::int32_t LeftTrigger = 0, RightTrigger = 0; // -1 when the pad is not an XInput pad
    std::int32_t ZAxis = 0;
};

extern Game_InputState g_InputState;

// Key query of the key-input commands: code 100..355 tests that key; any other code finds the
// first key down (see the .cpp for the remember and suppress rules). 100 + scan code, or 0.
int QueryKeyboardCode(int remember, int suppress, int* last, int code);
// Pad button query: code 301..315 tests that button; any other code finds the first pressed.
int QueryPadButtonCode(int remember, int suppress, int* last, int code);
