// The input front end: the global input record and the input queries (see the header).
#include "VaInput.h"

#include "VaLog.h"
#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"

#include <cmath>
#include <cstring>

namespace VaVor {

// Shared by every part of the front end: the start and stop functions own its Initialized flag,
// the keyboard and pad queries have it refreshed before they read it, and the mouse and touch
// functions append to its logs.
INPUT_STATE InputState;

namespace {

// DirectInput's value for a hat at rest. Zero can't serve, since it is the angle for up.
constexpr std::uint32_t PovCentred = 0xFFFFFFFFu;

// The default key map of pad 1: button bit and its key codes.
struct DEFAULT_KEY_ROW {
    // Bit is both the button's index in the pad's map and its bit in the mask. A code of -1 leaves
    // that place empty.
    int Bit;
    int Codes[2];
};
const DEFAULT_KEY_ROW DefaultPad1Keys[] = {
    {0, {0x50, 0xD0}}, // down: numeric pad 2, down arrow
    {1, {0x4B, 0xCB}}, // left: numeric pad 4, left arrow
    {2, {0x4D, 0xCD}}, // right: numeric pad 6, right arrow
    {3, {0x48, 0xC8}}, // up: numeric pad 8, up arrow
    {4, {0x2C, -1}},   // button 1: Z
    {5, {0x2D, -1}},   // button 2: X
    {6, {0x2E, -1}},   // button 3: C
    {7, {0x1E, -1}},   // button 4: A
    {8, {0x1F, -1}},   // button 5: S
    {9, {0x20, -1}},   // button 6: D
    {10, {0x10, -1}},  // button 7: Q
    {11, {0x11, -1}},  // button 8: W
    {12, {0x01, -1}},  // button 9: Escape
    {13, {0x39, -1}},  // button 10: space
};

// POV 0 direction bits of the button mask (down 1, left 2, right 4, up 8).
struct POV_DIRECTION {
    // The angle is in hundredths of a degree, clockwise from up: 4500 is up and right, so it
    // carries 8 | 4 = 12.
    std::uint32_t Pov;
    int Bits;
};
const POV_DIRECTION PovDirections[] = {
    {0, 8}, {4500, 8 | 4}, {9000, 4}, {13500, 4 | 1}, {18000, 1}, {22500, 1 | 2}, {27000, 2}, {31500, 8 | 2},
};

// The common prologue of the queries marked (W): waits while the window is
// inactive and starts the input system when needed. True when the caller is
// to return *result at once.
bool InputPrologue(int* result) {
    // When this call is the one that starts the system, the query returns the start's result
    // instead of an answer. The first TestKeyPressed therefore gives 0 after a good start,
    // whatever the key is doing.
    if (!WindowState.WindowActive && !WindowState.ActivationBusy) WaitWhileWindowInactive();
    if (InputState.Initialized) return false;
    *result = EnsureInputSystem();
    return true;
}

// The pad record of an input type, or null when that pad does not exist.
JOYPAD_RECORD* PadOfType(int inputType) {
    // Pad numbers start at 1. The keyboard flag is removed first, so the keyboard alone becomes
    // number 0 and gives null.
    const int number = inputType & ~InputTypeKeyboard;
    if (number < 1 || number > InputState.PadCount) return nullptr;
    return &InputState.Pads[number - 1];
}

// Zeroing alone would leave each POV pointing up, so they are set to centred afterwards.
void CentredJoyState(Win32::DIJOYSTATE* state) {
    std::memset(state, 0, sizeof *state);
    for (Win32::DWORD& pov : state->rgdwPOV) pov = PovCentred;
}

template <class Entry> void AppendToRing(TOUCH_LOG<Entry>& log, const Entry& entry) {
    // Head is the oldest entry, and a new one goes behind the last, wrapping round at the end of
    // the array.
    if (log.Count < TouchLogSize) {
        log.Entries[(log.Head + log.Count) % TouchLogSize] = entry;
        ++log.Count;
    } else {
        // When full, the new entry replaces the oldest and Head moves on, so Count stays at its
        // limit. In a ring of 4 with Head 1, slot 1 is overwritten and Head becomes 2.
        log.Entries[log.Head] = entry;
        log.Head = (log.Head + 1) % TouchLogSize;
    }
}

bool FrameHasId(const TouchFrame& frame, int id) {
    for (int i = 0; i < frame.PointCount; ++i)
        if (frame.Points[i].Id == id) return true;
    return false;
}

} // namespace

void WriteDefaultKeyToPadMap() {
    // Every pad is emptied first, so codes set earlier don't survive beside the defaults. Only pad
    // 1 then gets keys; for the others the keyboard adds nothing to the mask.
    for (auto& pad : InputState.KeyToPadMap)
        for (auto& button : pad) {
            button[0] = -1;
            button[1] = -1;
            button[2] = 0;
            button[3] = 0;
        }
    for (const DEFAULT_KEY_ROW& row : DefaultPad1Keys) {
        InputState.KeyToPadMap[0][row.Bit][0] = row.Codes[0];
        InputState.KeyToPadMap[0][row.Bit][1] = row.Codes[1];
    }
}

// ---- Start and end ----

int InitializeInputSystem() {
    // Repeated calls do nothing until TerminateInputSystem has cleared the flag.
    if (InputState.Initialized) return 0;
    // Set before the platform starts, because functions such as SetupJoypads refuse to work
    // without it, and a call back into this one must not start a second time. A failed start takes
    // it back so that a later call can try again.
    InputState.Initialized = 1;
    // The defaults are filled in once only, so a stop and restart keeps whatever values are there.
    if (!InputState.DeadZoneDefaultSet) {
        InputState.DeadZoneDefaultSet = 1;
        InputState.DeadZoneDefault = DefaultDeadZone;
        InputState.DeadZoneDefaultRate = DefaultDeadZoneRate;
    }
    if (StartInputPlatform() < 0) {
        InputState.Initialized = 0;
        return -1;
    }
    // Covers all pad records, connected or not, so none reads as pushed up before its first
    // update.
    for (JOYPAD_RECORD& pad : InputState.Pads)
        for (Win32::DWORD& pov : pad.State.rgdwPOV) pov = PovCentred;
    return 0;
}

int TerminateInputSystem() {
    if (!InputState.Initialized) return 0;
    // On failure the flag stays set, so the system still counts as running and the stop can be
    // tried again.
    if (StopInputPlatform() < 0) return -1;
    InputState.Initialized = 0;
    return 0;
}

int EnsureInputSystem() {
    // Once closing is requested nothing is started and the result is still 0, so 0 does not prove
    // that the system is running.
    if (QueryCloseRequested()) return 0;
    return InitializeInputSystem();
}

int SetupJoypads() {
    // Needs a started system, and the success line is logged only if the pads could be listed.
    if (!InputState.Initialized || EnumerateJoypads() < 0) return -1;
    LogWriteUTF16(u"ジョイパッドの初期化は正常に終了しました\n");
    return 0;
}

int ReleaseJoypads() {
    if (!InputState.Initialized) return -1;
    ReleaseJoypadDevices();
    return 0;
}

// ---- Keyboard ----

int RefreshKeyboardState(int pump) {
    // If the update leads back into this function, the inner call returns at once and its caller
    // sees the key states as they are at that point. Without the guard the calls could nest
    // without end.
    if (InputState.KeyboardRefreshGuard) return 0;
    InputState.KeyboardRefreshGuard = 1;
    const int result = UpdateKeyboardState(pump);
    InputState.KeyboardRefreshGuard = 0;
    return result;
}

int TestKeyPressed(int keyCode) {
    int result = 0;
    if (InputPrologue(&result)) return result;
    // Refreshes before the range check, so a code outside 0 to 255 still updates the keyboard
    // before giving 0.
    RefreshKeyboardState(1);
    if (keyCode < 0 || keyCode > 255) return 0;
    // The top bit of a state byte means the key is down; the other bits are ignored.
    return (InputState.KeyStates[keyCode] & 0x80) ? 1 : 0;
}

// `states` must have room for 256 bytes, each set to 1 or 0. A null pointer gives -1, but only
// after the refresh.
int ReadAllKeyStates(std::uint8_t* states) {
    int result = 0;
    if (InputPrologue(&result)) return result;
    RefreshKeyboardState(1);
    if (states == nullptr) return -1;
    for (int i = 0; i < 256; ++i) states[i] = (InputState.KeyStates[i] & 0x80) ? 1 : 0;
    return 0;
}

// ---- Pads ----

int IsXInputPad(int inputType) {
    int result = 0;
    if (InputPrologue(&result)) return result;
    const JOYPAD_RECORD* pad = PadOfType(inputType);
    if (pad == nullptr) return -1;
    // Three results: 1 for a pad read through XInput, 0 for any other pad, -1 for no such pad.
    return pad->XInputIndex >= 0 ? 1 : 0;
}

int GetJoypadDeviceState(int inputType, Win32::DIJOYSTATE* state) {
    int result = 0;
    if (InputPrologue(&result)) return result;
    JOYPAD_RECORD* pad = PadOfType(inputType);
    if (pad == nullptr) {
        // For a missing pad the caller still gets a usable state, with nothing pressed and the
        // POVs centred, beside the -1.
        if (state != nullptr) CentredJoyState(state);
        return -1;
    }
    // The distance from the start of the array is the pad's zero-based index, which
    // UpdateJoypadState expects.
    const int index = static_cast<int>(pad - InputState.Pads);
    if (index < MaxJoypads) UpdateJoypadState(index);
    if (state != nullptr) *state = pad->State;
    return 0;
}

int ReadJoypadXInputState(int inputType, JoypadXInputState* state) {
    int result = 0;
    if (InputPrologue(&result)) return result;
    JOYPAD_RECORD* pad = PadOfType(inputType);
    // A pad that exists but is not driven by XInput fails just like a missing one, and the output
    // is zeroed.
    if (pad == nullptr || pad->XInputIndex < 0) {
        if (state != nullptr) std::memset(state, 0, sizeof *state);
        return -1;
    }
    UpdateJoypadState(static_cast<int>(pad - InputState.Pads));
    if (state != nullptr) *state = pad->XInputState;
    return 0;
}

// Merges stick, POV, buttons and mapped keys into one mask by OR, so the same direction from two
// sources counts once and opposite directions can both be set.
int ReadJoypadButtonMask(int inputType) {
    int result = 0;
    if (InputPrologue(&result)) return result;
    const bool withKeyboard = (inputType & InputTypeKeyboard) != 0;
    // The keyboard alone gives p = -1, pad 1 gives 0. With the keyboard flag an unknown pad number
    // is no reason to stop, as the keys may still count.
    const int p = (inputType & ~InputTypeKeyboard) - 1;
    auto outside = [&](int count) { return (p < -1 || p >= count) && count != 0 && !withKeyboard; };
    if (outside(InputState.PadCount)) return 0;
    int mask = 0;
    // A pad that does not exist (negative, or gone during the update) adds
    // nothing, so that the keyboard part is read alone.
    if (p >= 0 && p < InputState.PadCount) {
        if (p < MaxJoypads) UpdateJoypadState(p);
        // The update may change the number of pads, so the count is tested again before the record
        // is read.
        if (outside(InputState.PadCount)) return 0;
        if (p < InputState.PadCount) {
            const Win32::DIJOYSTATE& state = InputState.Pads[p].State;
            // Any deflection left in the state counts, however small; there is no threshold here.
            if (state.lX < 0) mask |= 2;
            if (state.lX > 0) mask |= 4;
            if (state.lY < 0) mask |= 8;
            if (state.lY > 0) mask |= 1;
            for (const POV_DIRECTION& direction : PovDirections)
                if (state.rgdwPOV[0] == direction.Pov) mask |= direction.Bits;
            // Buttons 0 to 23 land on bits 4 to 27, above the four directions.
            for (int i = 0; i < 24; ++i)
                if (state.rgbButtons[i] & 0x80) mask |= 1 << (4 + i);
        }
    }
    if (withKeyboard) {
        RefreshKeyboardState(1);
        // The keyboard alone uses the map of pad 1; pad 2 with the keyboard uses the second row.
        const int row = p < 0 ? 0 : p;
        if (row < MaxJoypads) {
            for (int bit = 0; bit < KeyToPadButtons; ++bit)
                for (int code : InputState.KeyToPadMap[row][bit])
                    if (code > 0 && code < 256 && (InputState.KeyStates[code] & 0x80)) mask |= 1 << bit;
        }
    }
    return mask;
}

int SetJoypadDeadZone(int inputType, double zone) {
    if (!(zone >= 0.0)) zone = 0.0; // below 0, and not a number
    if (zone > 1.0) zone = 1.0;
    // Scales 0.0 to 1.0 to 0 to 65,536 and drops the fraction: 0.35 gives 22,937.
    const int value = static_cast<int>(zone * 65536.0);
    // Kept for the pad number, whether or not a pad has it now: the pad registered there at
    // a later device change (or start) gets this zone rather than the default.
    const int number = inputType & ~InputTypeKeyboard;
    // Stored ahead of the prologue, so the setting is kept even if this call returns early from
    // there.
    if (number >= 1 && number <= MaxJoypads) InputState.SetDeadZones[number - 1] = {1, value, zone};
    int result = 0;
    if (InputPrologue(&result)) return result;
    JOYPAD_RECORD* pad = PadOfType(inputType);
    if (pad == nullptr) return 0;
    pad->DeadZoneRate = zone;
    // The device is touched only when the scaled value differs. The rate is stored either way, as
    // two rates can share one scaled value.
    if (value != pad->DeadZone) {
        pad->DeadZone = value;
        ApplyDeadZoneToDevice(pad);
    }
    return 0;
}

int StopJoypadVibration(int inputType, int motor) {
    int result = 0;
    if (InputPrologue(&result)) return result;
    JOYPAD_RECORD* pad = PadOfType(inputType);
    if (pad == nullptr) return 0;
    // A negative motor number stops both, through two calls that each do their own checks.
    if (motor < 0) {
        StopJoypadVibration(inputType, 0);
        StopJoypadVibration(inputType, 1);
        return 0;
    }
    if (motor > 1 || !HasVibrationMotor(pad, motor)) return 0;
    JoypadVibrationSlot& slot = pad->Vibration[motor];
    // The motors are driven again only if the slot was playing, so repeated stops cost no device
    // call.
    if (slot.Playing) {
        slot.Playing = 0;
        slot.Power = 10000;
        ApplyJoypadVibration();
    }
    return 0;
}

// Needs to be called regularly, since timed vibrations end only here. It adds up the time each
// slot has played and stops those that have reached their limit.
int UpdateJoypadVibration() {
    if (!InputState.Initialized) return 0;
    const int now = GetMsTick();
    for (int p = 0; p < InputState.PadCount; ++p) {
        JOYPAD_RECORD& pad = InputState.Pads[p];
        for (int s = 0; s < 2; ++s) {
            JoypadVibrationSlot& slot = pad.Vibration[s];
            // A negative PlayTime has no limit and runs until it is stopped. An unchanged tick
            // means no time to add.
            if (!HasVibrationMotor(&pad, s) || !slot.Playing || slot.PlayTime < 0 ||
                slot.LastCountTick == now)
                continue;
            // The millisecond tick is a signed int and turns negative after about 24.9 days.
            // Moving the slot's last tick back to `now` adds nothing for this pass instead of a
            // large negative time.
            if (now < slot.LastCountTick) slot.LastCountTick = now;
            slot.Elapsed += now - slot.LastCountTick;
            slot.LastCountTick = now;
            // The loop index starts at 0 and pad numbers at 1, hence p + 1.
            if (slot.Elapsed >= slot.PlayTime) StopJoypadVibration(p + 1, s);
        }
    }
    DriveJoypadMotors();
    return 0;
}

int ApplyJoypadVibration() {
    // Does nothing and still returns 0 while the system is not started.
    if (InputState.Initialized) DriveJoypadMotors();
    return 0;
}

// ---- Mouse ----

int ReadMouseButtons() {
    return ReadMouseButtonsCore();
}

int ReadMouseWheelDelta(int clear) {
    return ReadMouseWheelCore(clear);
}

// Either output may be null. If the API function is not available, the point stays at 0, 0 and
// that position is converted.
int QueryMouseGamePosition(int* x, int* y) {
    WinApiPreamble();
    Win32::POINT point{0, 0};
    if (auto getCursorPos = VA_WINAPI(GetCursorPos)) getCursorPos(&point);
    int gameX = 0, gameY = 0;
    ConvertScreenToGamePos(point.x, point.y, &gameX, &gameY);
    if (x != nullptr) *x = gameX;
    if (y != nullptr) *y = gameY;
    return 0;
}

// Takes game coordinates. In window mode they are scaled, limited, moved to the client area and
// centred if maximised, in that order; full screen uses the display mapping.
int MoveMouseCursorTo(int x, int y) {
    WinApiPreamble();
    int targetX = x, targetY = y;
    if (WindowState.WindowMode) {
        int width = 0, height = 0;
        ReadScreenSize(&width, &height);
        double rateX = 1.0, rateY = 1.0;
        QueryWindowExtendRate(&rateX, &rateY);
        // The game screen's size as shown in the window: at a rate of 1.5, 640 becomes 960 and an
        // x of 100 becomes 150.
        const int w = static_cast<int>(width * rateX);
        const int h = static_cast<int>(height * rateY);
        targetX = static_cast<int>(x * rateX);
        targetY = static_cast<int>(y * rateY);
        // Limited while still relative to the picture, before the window's screen position is
        // added, so the cursor can't be sent outside the game area.
        targetX = targetX < 0 ? 0 : targetX > w ? w : targetX;
        targetY = targetY < 0 ? 0 : targetY > h ? h : targetY;
        targetX += WindowState.ClientScreenRect.left;
        targetY += WindowState.ClientScreenRect.top;
        if (WindowState.WindowMaximized && !WindowState.NoFitToWindow &&
            !WindowState.UserClientSize.Pending) {
            const Win32::RECT& client = WindowState.MaximizedClientRect;
            // Half of the unused space is added on each axis: a client width of 1,920 with a
            // picture 1,440 wide moves the cursor right by 240.
            targetX += ((client.right - client.left) - w) / 2;
            targetY += ((client.bottom - client.top) - h) / 2;
        }
    } else if (MapScreenToDisplayPos(x, y, &targetX, &targetY) < 0) {
        // If the mapping fails, the given position is used as it is, whatever the call may have
        // left in the targets.
        targetX = x;
        targetY = y;
    }
    if (auto setCursorPos = VA_WINAPI(SetCursorPos)) setCursorPos(targetX, targetY);
    return 0;
}

int AppendMouseInputLog(int button, int x, int y) {
    // A full log drops the new entry and still returns 0, while the touch logs drop their oldest
    // one.
    if (InputState.MouseLogCount >= MouseLogSize) return 0;
    InputState.MouseLog[InputState.MouseLogCount++] = MouseLogEntry{0, button, x, y, 0};
    return 0;
}

// Keeps presses and releases paired for each button. An event passed in as inserted skips those
// checks and is logged directly.
int AppendMouseEventLog(int button, int x, int y, int event, int inserted) {
    if (InputState.MouseEventCount >= MouseLogSize) return 0;
    // Button 2 uses slot 1, button 4 slot 2 and every other value slot 0.
    const int slot = button == 2 ? 1 : button == 4 ? 2 : 0;
    const MouseEventEntry entry{event, button, x, y, inserted};
    if (!inserted) {
        // Searches from the newest entry back. Only the first match for the same event and button
        // decides, hence the break.
        for (int i = InputState.MouseEventCount - 1; i >= 0; --i) {
            const MouseEventEntry& previous = InputState.MouseEvents[i];
            if (previous.Event != event || previous.Button != button) continue;
            if (previous.Inserted) {
                // The log already stood in for this event: it only becomes the slot's last one.
                InputState.MouseEventLast[slot] = entry;
                return 0;
            }
            break;
        }
        if (InputState.MouseEventLastValid[slot] && InputState.MouseEventLast[slot].Event == event) {
            // Two presses (or releases) in a row: the missing opposite event goes between them.
            const MouseEventEntry filler{event == 0 ? 1 : 0, button, -100, -100, 1};
            InputState.MouseEvents[InputState.MouseEventCount++] = filler;
            InputState.MouseEventLast[slot] = filler;
            // The filler may have taken the last free place; the real event is then dropped and
            // the filler remains the slot's last event.
            if (InputState.MouseEventCount >= MouseLogSize) return 0;
        }
    }
    InputState.MouseEvents[InputState.MouseEventCount++] = entry;
    InputState.MouseEventLast[slot] = entry;
    InputState.MouseEventLastValid[slot] = 1;
    return 0;
}

// ---- Touch ----

int AddTouchFrame(const TouchFrame* frame) {
    // Compares the new frame with the current one to find fingers that went down or up, logs them,
    // then makes the new frame current and updates the primary touch.
    if (frame == nullptr) return -1;
    // Works on a copy, so limiting the count doesn't alter the caller's frame.
    TouchFrame incoming = *frame;
    // A count beyond the frame's points would read past them.
    if (incoming.PointCount < 0) incoming.PointCount = 0;
    if (incoming.PointCount > TouchPointsPerFrame) incoming.PointCount = TouchPointsPerFrame;
    const TouchFrame& current = InputState.CurrentTouchFrame;
    // With an empty frame log there is nothing to compare against: every point counts as newly
    // touched and none as released.
    const bool firstFrame = InputState.TouchFrameLog.Count == 0;
    for (int i = 0; i < incoming.PointCount; ++i)
        if (firstFrame || !FrameHasId(current, incoming.Points[i].Id))
            AppendToRing(InputState.TouchedLog, incoming.Points[i]);
    // Released points are taken from the old frame, so they carry the last known position of the
    // finger.
    if (!firstFrame)
        for (int i = 0; i < current.PointCount; ++i)
            if (!FrameHasId(incoming, current.Points[i].Id))
                AppendToRing(InputState.ReleasedLog, current.Points[i]);
    AppendToRing(InputState.TouchFrameLog, incoming);
    // Must come after both comparisons, since `current` is a reference to this same record.
    InputState.CurrentTouchFrame = incoming;
    if (incoming.PointCount == 0) {
        InputState.PrimaryTouchDevice = InputState.PrimaryTouchId = InputState.PrimaryTouchIndex = -1;
        return 0;
    }
    // The primary touch stays with its finger even when its place in the frame changes. If 5 was
    // primary and only 7 remains, 7 takes over; when 5 returns in front of it, 7 stays primary
    // with index 1.
    for (int i = 0; i < incoming.PointCount; ++i) {
        if (incoming.Points[i].Device == InputState.PrimaryTouchDevice &&
            incoming.Points[i].Id == InputState.PrimaryTouchId) {
            InputState.PrimaryTouchIndex = i;
            return 0;
        }
    }
    InputState.PrimaryTouchDevice = incoming.Points[0].Device;
    InputState.PrimaryTouchId = incoming.Points[0].Id;
    InputState.PrimaryTouchIndex = 0;
    return 0;
}

int CountTouchPoints() {
    // Counts the points of the last frame added, and doesn't fetch new input.
    return InputState.CurrentTouchFrame.PointCount;
}

int ReadTouchPoint(int index, int* x, int* y, int* id, int* device, int* reserved) {
    // Without any touch every index fails, and a failure leaves the outputs untouched.
    if (index < 0 || index >= InputState.CurrentTouchFrame.PointCount) return -1;
    const TouchPoint& point = InputState.CurrentTouchFrame.Points[index];
    if (x != nullptr) *x = point.X;
    if (y != nullptr) *y = point.Y;
    if (id != nullptr) *id = point.Id;
    if (device != nullptr) *device = point.Device;
    // Only the first int's worth of the reserved bytes is handed out.
    if (reserved != nullptr) std::memcpy(reserved, point.Reserved, sizeof(int));
    return 0;
}

// ---- User switches ----

int SetInputUserFlag1() {
    // A plain store without the prologue, so it doesn't wait for the window and works before the
    // input system has started.
    InputState.UserFlag1 = 1;
    return 0;
}
int ClearInputUserFlag1() {
    InputState.UserFlag1 = 0;
    return 0;
}
int SetInputUserFlag2() {
    InputState.UserFlag2 = 1;
    return 0;
}
int ClearInputUserFlag2() {
    InputState.UserFlag2 = 0;
    return 0;
}

} // namespace VaVor
