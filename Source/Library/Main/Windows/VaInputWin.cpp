// The input devices behind the input record: XInput, DirectInput 8 (keyboard,
// mouse and game controllers with force feedback) and the Windows joystick
// functions; their start-up with pad discovery, their reads and the vibration
// motors, and their shutdown. Main thread only.
#include "VaInput.h"

#include "VaBase.h"
#include "VaLog.h"
#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "platform/win32/Win32Com.h"
#include "platform/win32/Win32WindowSystem.h"

#include <cstring>

namespace VaVor {

using namespace Win32;

namespace {

// The XInput libraries tried in order.
const char16_t* const XInputLibraryNames[] = {u"xinput1_4.dll", u"xinput1_3.dll", u"xinput9_1_0.dll"};

// WMI's locator class, sought to tell XInput controllers among DirectInput ones.
const GUID CLSID_WbemLocator{0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// Passed together with the class above when IsXInputDeviceByWmi asks COM for the locator.
const GUID IID_IWbemLocator{0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

// The six axes a DirectInput pad is set up on, with their log lines.
struct PAD_AXIS {
    // The axis's byte offset within DIJOYSTATE. It selects the axis in property calls made with
    // DIPH_BYOFFSET.
    DWORD Offset;
    const char16_t* RangeText;
    const char16_t* DeadZoneText;
};
const PAD_AXIS PadAxes[] = {
    {DIJOFS_X, u"DirectInputDevice から取得する X軸 の値の範囲を設定... ",
     u"DirectInputDevice の X軸 のデッドゾーンを設定... "},
    {DIJOFS_Y, u"DirectInputDevice から取得する Y軸 の値の範囲を設定... ",
     u"DirectInputDevice の Y軸 のデッドゾーンを設定... "},
    {DIJOFS_Z, u"DirectInputDevice から取得する Z軸 の値の範囲を設定... ",
     u"DirectInputDevice の Z軸 のデッドゾーンを設定... "},
    {DIJOFS_RX, u"DirectInputDevice から取得する Rx軸 の値の範囲を設定... ",
     u"DirectInputDevice の Rx軸 のデッドゾーンを設定... "},
    {DIJOFS_RY, u"DirectInputDevice から取得する Ry軸 の値の範囲を設定... ",
     u"DirectInputDevice の Ry軸 のデッドゾーンを設定... "},
    {DIJOFS_RZ, u"DirectInputDevice から取得する Rz軸 の値の範囲を設定... ",
     u"DirectInputDevice の Rz軸 のデッドゾーンを設定... "},
};

// Windows virtual key -> DirectInput key code, for reading the Windows key state.
struct VIRTUAL_KEY_ROW {
    // Sixteen bits wide so that the end mark 0xFFFF cannot be mistaken for a virtual key, which
    // fits in a byte.
    std::uint16_t VirtualKey;
    std::uint8_t KeyCode;
};
// clang-format off
const VIRTUAL_KEY_ROW VirtualKeyToKeyCode[] = {
    {0x41, 0x1E}, {0x42, 0x30}, {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21}, {0x47, 0x22},
    {0x48, 0x23}, {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25}, {0x4C, 0x26}, {0x4D, 0x32}, {0x4E, 0x31},
    {0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13}, {0x53, 0x1F}, {0x54, 0x14}, {0x55, 0x16},
    {0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D}, {0x59, 0x15}, {0x5A, 0x2C},
    {0x30, 0x0B}, {0x31, 0x02}, {0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05}, {0x35, 0x06}, {0x36, 0x07},
    {0x37, 0x08}, {0x38, 0x09}, {0x39, 0x0A},
    {0x25, 0xCB}, {0x26, 0xC8}, {0x27, 0xCD}, {0x28, 0xD0},
    {0xBB, 0x27}, {0xBA, 0x92}, {0xDB, 0x1A}, {0xDD, 0x1B}, {0xC0, 0x91}, {0xE2, 0x2B}, {0xBC, 0x33},
    {0xDE, 0x90}, {0xDF, 0x29}, {0xBD, 0x0C}, {0xDC, 0x7D}, {0xBE, 0x34}, {0xBF, 0x35},
    {0x2E, 0xD3}, {0x1B, 0x01}, {0x20, 0x39}, {0x08, 0x0E}, {0x09, 0x0F}, {0x0D, 0x1C},
    {0x90, 0x45}, {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51}, {0x64, 0x4B}, {0x65, 0x4C},
    {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49}, {0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A},
    {0x6E, 0x53}, {0x6F, 0xB5}, {0x0D, 0x9C},
    {0xA0, 0x2A}, {0xA1, 0x36}, {0xA2, 0x1D}, {0xA3, 0x9D},
    {0x21, 0xC9}, {0x22, 0xD1}, {0x23, 0xCF}, {0x24, 0xC7}, {0x2D, 0xD2}, {0xA4, 0x38}, {0xA5, 0xB8},
    {0x91, 0x46}, {0x5D, 0xDD}, {0x14, 0x3A}, {0x2C, 0xB7}, {0x13, 0xC5}, {0x5B, 0xDB}, {0x5C, 0xDC},
    {0xF4, 0x94}, {0x1C, 0x79}, {0x1D, 0x7B}, {0xF2, 0x70},
    {0x70, 0x3B}, {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40}, {0x76, 0x41},
    {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58},
    {0xFFFF, 0},
};
// clang-format on
static_assert(sizeof VirtualKeyToKeyCode / sizeof VirtualKeyToKeyCode[0] == 111);

// XInput buttons written to the DIJOYSTATE button bytes 0..9, in order.
const WORD XInputButtonOrder[] = {
    XINPUT_GAMEPAD_A,
    XINPUT_GAMEPAD_B,
    XINPUT_GAMEPAD_X,
    XINPUT_GAMEPAD_Y,
    XINPUT_GAMEPAD_LEFT_SHOULDER,
    XINPUT_GAMEPAD_RIGHT_SHOULDER,
    XINPUT_GAMEPAD_BACK,
    XINPUT_GAMEPAD_START,
    XINPUT_GAMEPAD_LEFT_THUMB,
    XINPUT_GAMEPAD_RIGHT_THUMB,
};

// The D-pad bits (up 1, down 2, left 4, right 8) as POV 0: the first row whose
// masked bits equal its value wins.
struct DPAD_POV_ROW {
    // The masks let some contradictory presses still give a direction. Up and down together are 3,
    // and 3 & 0xD is 1, so the first row reports up. Up and right are 9, which fails the first row
    // and matches the second, giving 4500.
    int Mask, Value;
    // The angle in hundredths of a degree, clockwise from up.
    DWORD Pov;
};
const DPAD_POV_ROW DPadPovRows[] = {
    {0xD, 1, 0},     {9, 9, 4500},  {0xB, 8, 9000}, {0xA, 0xA, 13500},
    {0xE, 2, 18000}, {6, 6, 22500}, {7, 4, 27000},  {5, 5, 31500},
};

// DirectInput's value for a released POV hat. Zero would mean up, so wherever a pad's state is
// cleared with memset, CentrePovs has to follow.
constexpr DWORD PovCentred = 0xFFFFFFFFu;
// Once more than this time has passed since the last send, a motor's setting counts as stale and
// is sent again even if nothing changed.
constexpr int VibrationRefreshMs = 1000;

// The clock behind the pad and keyboard reads, which use it to skip a second read within the same
// tick. GetMsTick stands in when the multimedia timer cannot be found.
DWORD MultimediaTime() {
    auto timer = VA_WINAPI(timeGetTime);
    return timer ? timer() : static_cast<DWORD>(GetMsTick());
}

// The timeout of 0 makes this a test that does not block. A null event counts as not signalled.
bool EventSignalled(HANDLE event) {
    auto wait = VA_WINAPI(WaitForSingleObject);
    return event != nullptr && wait != nullptr && wait(event, 0) == WAIT_OBJECT_0;
}

void ResetSignalledEvent(HANDLE event) {
    if (!EventSignalled(event)) return;
    if (auto reset = VA_WINAPI(ResetEvent)) reset(event);
}

// Manual reset, initially not signalled. Testing the event therefore does not consume the signal,
// and it stays up until ResetSignalledEvent lowers it after a read.
HANDLE CreateManualEvent() {
    auto create = VA_WINAPI(CreateEventA);
    return create ? create(nullptr, TRUE, FALSE, nullptr) : nullptr;
}

void CloseEvent(HANDLE event) {
    if (event == nullptr) return;
    if (auto close = VA_WINAPI(CloseHandle)) close(event);
}

// DirectInput can be null, a real interface, or the marker that stands for input started without
// DirectInput. The marker is not an object, so this must hold before any call through the pointer.
bool HasDirectInput() {
    return InputState.DirectInput != nullptr && InputState.DirectInput != DirectInputMarker;
}

void CentrePovs(DIJOYSTATE* state) {
    for (DWORD& pov : state->rgdwPOV) pov = PovCentred;
}

// The dead zone of a pad being registered: the one set for its number, else the default.
void SetRegisteredDeadZone(JOYPAD_RECORD* pad) {
    // The default is filled in on first use, so a default that was set earlier is kept.
    if (!InputState.DeadZoneDefaultSet) {
        InputState.DeadZoneDefaultSet = 1;
        InputState.DeadZoneDefault = DefaultDeadZone;
        InputState.DeadZoneDefaultRate = DefaultDeadZoneRate;
    }
    // The pad number comes from the record's position, so the pointer must lie inside
    // InputState.Pads.
    const PAD_DEAD_ZONE& set = InputState.SetDeadZones[pad - InputState.Pads];
    pad->DeadZone = set.Set ? set.Value : InputState.DeadZoneDefault;
    pad->DeadZoneRate = set.Set ? set.Rate : InputState.DeadZoneDefaultRate;
}

// Leaves the effect pointer and the time of the last send alone, which lets it run after a pad's
// effects have been created.
void ResetVibrationSlots(JOYPAD_RECORD* pad) {
    for (JoypadVibrationSlot& slot : pad->Vibration) {
        slot.Playing = 0;
        // Full strength on the 0..10000 scale that DriveJoypadMotors converts for XInput.
        slot.Power = 10000;
        slot.AppliedPlaying = 0;
        slot.AppliedPower = 0;
    }
}

// The format must take exactly eleven values: three for the leading parts of the GUID and eight
// for its last bytes.
void LogGuid(const char16_t* format, const GUID& guid) {
    LogPrintfUTF16(format, guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                   guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

// Logs "成功\n" or the failure with its code; true on success.
bool LogResult(HRESULT result) {
    if (SUCCEEDED(result)) {
        LogWriteUTF16(u"成功\n");
        return true;
    }
    LogPrintfUTF16(u"失敗 Error Code :0x%08x", static_cast<unsigned>(result));
    return false;
}

// Must run while the device still exists. Each pointer is cleared after its release, so a second
// call finds nothing to do.
void ReleaseEffects(JOYPAD_RECORD* pad) {
    for (JoypadVibrationSlot& slot : pad->Vibration) {
        if (slot.Effect == nullptr) continue;
        slot.Effect->Stop();
        slot.Effect->Unload();
        slot.Effect->Release();
        slot.Effect = nullptr;
    }
}

// ---- Axis conversions ----

// An XInput thumb value on -1000..1000 outside the dead zone h.
LONG MapThumb(int value, int h) {
    // The two ends are settled first. That keeps -32768, which lies one step further out than
    // 32767, from passing -1000. It also means that with h at 32767 no value reaches a division by
    // zero.
    if (value == -32768) return -1000;
    if (value == 32767) return 1000;
    // The range outside the dead zone is stretched so that movement starts from 0 at its edge.
    // With h = 7767, a value of 20267 gives 12500 * 1000 / 25000 = 500.
    if (value < -h) return (value + h) * 1000 / (32767 - h);
    if (value > h) return (value - h) * 1000 / (32767 - h);
    return 0;
}

// A Windows-joystick value (0..65535) on -1000..1000 with the dead zone D.
LONG MapJoystickAxis(DWORD value, DWORD deadZone) {
    // h is the half-width of the dead zone around the centre 32768, and t is the travel left on
    // either side. A dead zone of 16384 gives h = 8192 and t = 24576.
    const DWORD h = deadZone * 32768u / 65536u;
    const DWORD t = 32768u - h;
    if (value == 0) return -1000;
    if (value == 0x7FFF) return 0;
    if (value == 0xFFFF) return 1000;
    // The subtraction is done unsigned, which works because value is below t, and the sign is
    // added afterwards. With t = 24576, a value of 12288 gives -500.
    if (value < t) return -static_cast<LONG>((t - value) * 1000u / t);
    // The same scale on the upper side. With h = 8192, a value of 53248 gives (45056000 -
    // 32768000) / 24576 = 500.
    if (value > h + 32768u) return static_cast<LONG>(((value - h) * 1000u - 32768000u) / t);
    return 0;
}

// Reads one XInput controller into two forms: XInputState with the raw values, and State in the
// DIJOYSTATE layout that the other kinds of pad fill too. A second call within the same tick keeps
// the values already read.
int UpdateXInputPad(JOYPAD_RECORD& r) {
    const DWORD t = MultimediaTime();
    if (t == r.LastUpdateTick) return 0;
    r.LastUpdateTick = t;
    XINPUT_STATE state{};
    auto getState = InputState.XInputGetStateEntry;
    if (getState == nullptr || getState(static_cast<DWORD>(r.XInputIndex), &state) != ERROR_SUCCESS) {
        // A pad that cannot be read reports nothing held, not its last state.
        std::memset(&r.XInputState, 0, sizeof r.XInputState);
        std::memset(&r.State, 0, sizeof r.State);
        CentrePovs(&r.State);
        return 0;
    }
    const XINPUT_GAMEPAD& pad = state.Gamepad;
    // These sixteen bytes follow the bit order of wButtons and hold 0 or 1. The button bytes in
    // State follow XInputButtonOrder and hold 0x80 when pressed, as DirectInput does.
    for (int i = 0; i < 16; ++i)
        r.XInputState.Buttons[i] = static_cast<std::uint8_t>((pad.wButtons >> i) & 1);
    r.XInputState.LeftTrigger = pad.bLeftTrigger;
    r.XInputState.RightTrigger = pad.bRightTrigger;
    r.XInputState.ThumbLX = pad.sThumbLX;
    r.XInputState.ThumbLY = pad.sThumbLY;
    r.XInputState.ThumbRX = pad.sThumbRX;
    r.XInputState.ThumbRY = pad.sThumbRY;

    const std::int64_t deadZone = r.DeadZone;
    // The dead zone is a share of 65536, scaled here to the thumb range. A setting of 16384, one
    // quarter, gives 8191. The product is formed in 64 bits.
    const int h = static_cast<int>((deadZone * 32767) >> 16);
    r.State.lX = MapThumb(pad.sThumbLX, h);
    // XInput counts upwards as positive and DirectInput counts downwards, so both vertical axes
    // change sign.
    r.State.lY = -MapThumb(pad.sThumbLY, h);
    r.State.lRx = MapThumb(pad.sThumbRX, h);
    r.State.lRy = -MapThumb(pad.sThumbRY, h);
    for (int i = 0; i < 10; ++i) r.State.rgbButtons[i] = (pad.wButtons & XInputButtonOrder[i]) ? 0x80 : 0;
    const int dpad = pad.wButtons & 0xF;
    // With no direction held, no row matches, since every row's value is non-zero, and the hat
    // stays centred.
    r.State.rgdwPOV[0] = PovCentred;
    for (const DPAD_POV_ROW& row : DPadPovRows) {
        if ((dpad & row.Mask) == row.Value) {
            r.State.rgdwPOV[0] = row.Pov;
            break;
        }
    }
    for (int i = 1; i < 4; ++i) r.State.rgdwPOV[i] = PovCentred;
    // The same share applied to the trigger range 0..255: 16384 gives 63.
    const int ht = static_cast<int>((deadZone * 255) >> 16);
    LONG z = 0;
    if (pad.bLeftTrigger > ht) z = (pad.bLeftTrigger - ht) * 1000 / (255 - ht);
    // Both triggers share the Z axis, the left one positive and the right one negative. Left fully
    // pressed gives 1000, right gives -1000, and both together cancel to 0.
    if (pad.bRightTrigger > ht) z += (ht - pad.bRightTrigger) * 1000 / (255 - ht);
    r.State.lZ = z;
    return 0;
}

// Stops the DirectInput read after a pump pass when the library ends, the
// interface went away or the pad is gone.
bool PumpAndCheck(int p) {
    return PumpMessagesCore() >= 0 && HasDirectInput() && p < InputState.PadCount;
}

// Reads a DirectInput pad, acquiring the device again if it was lost. Returns -1 when the message
// pump run on the way ended the read. If reading fails altogether, State keeps its last values,
// unlike the other two kinds of pad.
int UpdateDirectInputPad(int p) {
    JOYPAD_RECORD& r = InputState.Pads[p];
    const DWORD t = MultimediaTime();
    // A signalled event means the device has new data, so it overrides the check for the same
    // tick.
    if (t == r.LastUpdateTick && !EventSignalled(r.Event)) return 0;
    r.LastUpdateTick = t;
    if (r.Device == nullptr) return 0;
    // Some devices deliver fresh data only when polled, so this comes before the state is fetched.
    r.Device->Poll();
    DIJOYSTATE state{};
    HRESULT result = r.Device->GetDeviceState(sizeof state, &state);
    if (FAILED(result)) {
        if (!PumpAndCheck(p)) return -1;
        // The pump may have registered the pads again: take the record's device anew.
        if (r.Device == nullptr) return 0;
        result = r.Device->Acquire();
        if (FAILED(result)) {
            // The exclusive foreground level cannot be acquired while the window is in the
            // background. The shared background level can, so it is tried second.
            r.Device->SetCooperativeLevel(WindowState.MainWindow, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
            result = r.Device->Acquire();
        }
        if (SUCCEEDED(result)) {
            // Acquiring is followed by another pump pass, so the interface, the pad and its device
            // are all checked again before use.
            if (!PumpAndCheck(p)) return -1;
            if (r.Device == nullptr) return 0;
            result = r.Device->GetDeviceState(sizeof state, &state);
        }
    }
    if (SUCCEEDED(result)) r.State = state;
    // Lowered after the read. If it stayed up, the check for the same tick would be passed on
    // every call.
    ResetSignalledEvent(r.Event);
    return 0;
}

// Reads a pad through the Windows joystick functions and translates it to the DIJOYSTATE layout. A
// failed read clears the pad, so that nothing appears held.
int UpdateWindowsJoystick(int p) {
    JOYPAD_RECORD& r = InputState.Pads[p];
    const DWORD t = MultimediaTime();
    if (t == r.LastUpdateTick) return 0;
    r.LastUpdateTick = t;
    JOYINFOEX info{};
    // The function uses this field to recognise the structure, so it must be set before the call.
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    auto getPos = VA_WINAPI(joyGetPosEx);
    // Joysticks are registered after the XInput pads, with ids counted from 0. With two XInput
    // pads, pad 3 is joystick id 1.
    if (getPos == nullptr ||
        getPos(static_cast<UINT>(p - InputState.XInputPadCount), &info) != JOYERR_NOERROR) {
        std::memset(&r.State, 0, sizeof r.State);
        CentrePovs(&r.State);
        return 0;
    }
    const DWORD deadZone = static_cast<DWORD>(r.DeadZone);
    const UINT caps = static_cast<UINT>(r.Caps);
    r.State.lX = MapJoystickAxis(info.dwXpos, deadZone);
    r.State.lY = MapJoystickAxis(info.dwYpos, deadZone);
    // An axis that the device does not have reports 0, the centre. Converting its unset position
    // of 0 would give -1000, a stick held fully to one side.
    r.State.lZ = (caps & JOYCAPS_HASZ) ? MapJoystickAxis(info.dwZpos, deadZone) : 0;
    r.State.lRz = (caps & JOYCAPS_HASR) ? MapJoystickAxis(info.dwRpos, deadZone) : 0;
    r.State.lRx = (caps & JOYCAPS_HASU) ? MapJoystickAxis(info.dwUpos, deadZone) : 0;
    r.State.lRy = (caps & JOYCAPS_HASV) ? MapJoystickAxis(info.dwVpos, deadZone) : 0;
    for (int i = 0; i < 24; ++i) r.State.rgbButtons[i] = (info.dwButtons >> i) & 1 ? 0x80 : 0;
    r.State.rgdwPOV[0] = PovCentred;
    // The joystick functions also give the hat in hundredths of a degree, so the angle is passed
    // on unchanged.
    if ((caps & JOYCAPS_HASPOV) && info.dwPOV != JOY_POVCENTERED) r.State.rgdwPOV[0] = info.dwPOV;
    for (int i = 1; i < 4; ++i) r.State.rgdwPOV[i] = PovCentred;
    return 0;
}

} // namespace

// ---- Start-up and shutdown ----

int SetDirectInputUse(int flag) {
    // Two fields are kept because no choice and a choice are different things. While both are 0,
    // DirectInput is opened but from Vista on it is not used for the mouse or keyboard. A non-zero
    // flag makes them use it, and zero turns DirectInput off. StartInputPlatform carries both
    // across its reset.
    InputState.DirectInputRequested = flag;
    InputState.DirectInputOff = !flag;
    return 0;
}

// True when the mouse is to be read through DirectInput: the device was opened, and either
// DirectInput was asked for or the system is older than Vista. Otherwise the Windows key state and
// the window's wheel count are used.
int UsesDirectInputMouse() {
    return !InputState.DirectInputOff && InputState.MouseDevice != nullptr &&
           (InputState.DirectInputRequested || WindowState.WindowsVersionCode < WINDOWS_VERSION_VISTA);
}

// The same rule for the keyboard. It also decides where ReadMouseButtonsCore finds the buttons,
// because reading the keyboard through DirectInput leaves MouseButtons unfilled.
int UsesDirectInputKeyboard() {
    return !InputState.DirectInputOff && InputState.KeyboardDevice != nullptr &&
           (InputState.DirectInputRequested || WindowState.WindowsVersionCode < WINDOWS_VERSION_VISTA);
}

namespace {

// Opens the DirectInput mouse device; null when any step fails.
IDirectInputDevice8W* OpenMouseDevice() {
    IDirectInputDevice8W* mouse = nullptr;
    // Each step runs only if the ones before it succeeded, so mouse is not used after a failed
    // creation. The device is not acquired here. ReadMouseButtonsCore does that when its first
    // read fails.
    bool ok = SUCCEEDED(InputState.DirectInput->CreateDevice(GUID_SysMouse, &mouse, nullptr));
    ok = ok && SUCCEEDED(mouse->SetDataFormat(&c_dfDIMouse2));
    ok = ok &&
         SUCCEEDED(mouse->SetCooperativeLevel(WindowState.MainWindow, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
    if (!ok && mouse != nullptr) {
        mouse->Release();
        mouse = nullptr;
    }
    return mouse;
}

// Opens and acquires the DirectInput keyboard device with its notification event.
void OpenKeyboardDevice() {
    IDirectInputDevice8W* keyboard = nullptr;
    // Releases the device and clears the pointer, so the null tests skip the steps that follow.
    auto drop = [&keyboard] {
        if (keyboard != nullptr) keyboard->Release();
        keyboard = nullptr;
    };
    if (FAILED(InputState.DirectInput->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr)))
        keyboard = nullptr;
    if (keyboard != nullptr && FAILED(keyboard->SetDataFormat(&c_dfDIKeyboard))) drop();
    if (keyboard != nullptr &&
        FAILED(keyboard->SetCooperativeLevel(WindowState.MainWindow, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)))
        drop();
    if (keyboard != nullptr) {
        DIPROPDWORD buffer{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 100};
        if (FAILED(keyboard->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph)))
            LogWriteUTF16(u"キーボードのプロパティ設定に失敗しました\n");
        HANDLE event = CreateManualEvent();
        // DI_POLLEDDEVICE is also a success: the event is accepted, but the device has to be
        // polled before it reports anything.
        const HRESULT result = keyboard->SetEventNotification(event);
        if (result != DI_OK && result != DI_POLLEDDEVICE) {
            LogWriteUTF16(u"キーボードイベントのセットアップが失敗しました\n");
            drop();
        }
        // Stored even when the device was dropped, so that StopInputPlatform closes the handle.
        InputState.KeyboardEvent = event;
    }
    // A failed Acquire is tried once more before the device is given up. Without a device,
    // UsesDirectInputKeyboard is false and the keys come from Windows.
    if (keyboard != nullptr && FAILED(keyboard->Acquire()) && FAILED(keyboard->Acquire())) drop();
    InputState.KeyboardDevice = keyboard;
    if (keyboard != nullptr)
        LogWriteUTF16(u"初期化成功\n");
    else
        LogWriteUTF16(u"キーボードデバイスの取得に失敗しました\n");
}

// Registers the Windows joysticks after the XInput pads (start-up without DirectInput).
void RegisterWindowsJoysticks() {
    auto getCaps = VA_WINAPI(joyGetDevCapsW);
    for (UINT id = 0; getCaps != nullptr && id < MaxJoypads && InputState.PadCount < MaxJoypads; ++id) {
        JOYCAPSW caps{};
        // Stops at the first id without a device, so the ids stay consecutive.
        // UpdateWindowsJoystick depends on this when it works an id out from a pad number.
        if (getCaps(id, &caps, sizeof caps) != JOYERR_NOERROR) break;
        JOYPAD_RECORD& r = InputState.Pads[InputState.PadCount];
        std::memset(&r, 0, sizeof r);
        r.XInputIndex = -1;
        r.HasZAndR = (caps.wCaps & JOYCAPS_HASZ) && (caps.wCaps & JOYCAPS_HASR);
        // The capability bits are kept because each read needs them to tell which axes and whether
        // a hat exist.
        r.Caps = static_cast<int>(caps.wCaps);
        SetRegisteredDeadZone(&r);
        r.ButtonCount = static_cast<int>(caps.wNumButtons);
        CentrePovs(&r.State);
        ++InputState.PadCount;
    }
}

} // namespace

// Saves the settings, clears the input record, loads XInput, then opens DirectInput or falls back
// to the Windows joysticks. A DirectInput failure is not an error here: it switches to the
// fallback, and the result is 0 either way.
int StartInputPlatform() {
    // A non-null pointer, the marker included, means input is already running. The guard stops a
    // nested call, which could otherwise come in through the message pump while start-up is under
    // way.
    if (InputState.DirectInput != nullptr || InputState.StartupGuard) return 0;
    WinApiPreamble();
    InputState.StartupGuard = 1;

    // Everything but these settings starts over (the dead zones set for pad numbers among them).
    const int initialized = InputState.Initialized;
    const int deadZoneSet = InputState.DeadZoneDefaultSet;
    const int deadZone = InputState.DeadZoneDefault;
    const double deadZoneRate = InputState.DeadZoneDefaultRate;
    PAD_DEAD_ZONE setDeadZones[MaxJoypads];
    std::memcpy(setDeadZones, InputState.SetDeadZones, sizeof setDeadZones);
    const int requested = InputState.DirectInputRequested;
    const int off = InputState.DirectInputOff;
    const int keyMapInitialized = InputState.KeyMapInitialized;
    int savedMap[MaxJoypads][KeyToPadButtons][KeyToPadCodes];
    std::memcpy(savedMap, InputState.KeyToPadMap, sizeof savedMap);
    std::memset(static_cast<void*>(&InputState), 0, sizeof InputState);
    InputState.Initialized = initialized;
    InputState.DeadZoneDefaultSet = deadZoneSet;
    InputState.DeadZoneDefault = deadZone;
    InputState.DeadZoneDefaultRate = deadZoneRate;
    std::memcpy(InputState.SetDeadZones, setDeadZones, sizeof setDeadZones);
    InputState.DirectInputRequested = requested;
    InputState.DirectInputOff = off;
    InputState.KeyMapInitialized = keyMapInitialized;
    std::memcpy(InputState.KeyToPadMap, savedMap, sizeof savedMap);
    // The clearing above also wiped the guard, so it is set again before messages are pumped.
    InputState.StartupGuard = 1;

    // XInput.
    LogWriteUTF16(u"XInput DLL の読み込み中... ");
    for (const char16_t* name : XInputLibraryNames) {
        InputState.XInputLibrary = LoadLibraryW(name);
        if (InputState.XInputLibrary != nullptr) break;
    }
    if (InputState.XInputLibrary != nullptr) {
        LogWriteUTF16(u"成功\n");
        // Either entry may come out null. The code that reads pads or drives motors tests for that
        // before calling.
        InputState.XInputGetStateEntry =
            reinterpret_cast<XINPUT_GET_STATE>(GetProcAddress(InputState.XInputLibrary, "XInputGetState"));
        InputState.XInputSetStateEntry =
            reinterpret_cast<XINPUT_SET_STATE>(GetProcAddress(InputState.XInputLibrary, "XInputSetState"));
    } else {
        LogWriteUTF16(u"失敗、XInputは使用しません\n");
    }

    // DirectInput.
    if (!InputState.DirectInputOff) {
        LogWriteUTF16(u"DirectInput関係初期化処理\n");
        LogIndent();
        LogWriteUTF16(u"DirectInput8 の取得を試みます...");
        IDirectInput8W* directInput = nullptr;
        auto create = VA_WINAPI(CoCreateInstance);
        // When COM itself cannot be reached, a failure code takes the place of the call's result,
        // so one test below covers both cases.
        HRESULT result = create ? create(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IDirectInput8W, reinterpret_cast<void**>(&directInput))
                                : REGDB_E_CLASSNOTREG;
        bool failed = false;
        if (FAILED(result) || directInput == nullptr) {
            LogWriteUTF16(u"取得に失敗。");
            directInput = nullptr;
            failed = true;
        } else {
            LogWriteUTF16(u"成功\n");
            LogIndent();
            LogWriteUTF16(u"引き続き初期化処理... ");
            // An object made through CoCreateInstance has to be initialised with the module and
            // version before it can be used.
            result = directInput->Initialize(CallGetModuleHandle(nullptr), DIRECTINPUT_VERSION);
            if (FAILED(result)) {
                LogWriteUTF16(u"初期化に失敗。");
                directInput->Release();
                directInput = nullptr;
                failed = true;
            } else {
                LogWriteUTF16(u"初期化成功\n");
                LogUnindent();
            }
        }
        if (failed) {
            LogWriteUTF16(u"DirectInput を使用しません。\n");
            LogUnindent();
            // This sends control into the block for running without DirectInput further down.
            InputState.DirectInputOff = 1;
        } else {
            // Stored before the pads are set up, because EnumerateJoypads gives up with -1 when
            // DirectInput is wanted but the pointer is not a real interface.
            InputState.DirectInput = directInput;
            PumpMessagesCore();
            SetupJoypads();

            LogWriteUTF16(u"マウスデバイスの初期化... ");
            InputState.MouseDevice = OpenMouseDevice();
            LogWriteUTF16(InputState.MouseDevice ? u"初期化成功\n" : u"マウスデバイスの取得に失敗しました\n");

            InputState.LastKeyboardTick = MultimediaTime();
            LogWriteUTF16(u"キーボードデバイスの初期化... ");
            OpenKeyboardDevice();
            InputState.LastKeyboardTick = MultimediaTime();

            LogUnindent();
            LogWriteUTF16(u"DirectInput 関連の初期化は正常に終了しました\n");
        }
    }

    // Without DirectInput: the XInput pads, then the Windows joysticks.
    if (InputState.DirectInputOff) {
        // The order matters: the joysticks are added behind the XInput pads, and their ids are
        // later worked out from that position.
        PumpMessagesCore();
        SetupJoypads();
        RegisterWindowsJoysticks();
        LogPrintfUTF16(u"パッドの数は %d 個です\n", InputState.PadCount);
        LogUnindent();
        // Makes the pointer non-null so that another start-up returns at once, while
        // HasDirectInput stays false.
        InputState.DirectInput = DirectInputMarker;
        LogWriteUTF16(u"入力関連の初期化をしました\n");
    }

    // The default map is written once. A map changed since then survives a restart, because both
    // the flag and the map are carried over.
    if (!InputState.KeyMapInitialized) {
        InputState.KeyMapInitialized = 1;
        WriteDefaultKeyToPadMap();
    }
    InputState.StartupGuard = 0;
    return 0;
}

// Rebuilds the pad list from nothing: XInput controllers first, then the DirectInput ones through
// RegisterDirectInputPad. Pad numbers follow the order of discovery, so they can change when a
// controller comes or goes.
int EnumerateJoypads() {
    if (!InputState.DirectInputOff && !HasDirectInput()) return -1;
    ReleaseJoypads();
    LogWriteUTF16(u"ジョイパッドの初期化... \n");
    LogIndent();
    InputState.PadCount = 0;
    InputState.XInputPadCount = 0;
    LogWriteUTF16(u"XInput 対応コントローラーのチェックを開始します");
    LogIndent();
    if (auto getState = InputState.XInputGetStateEntry) {
        for (int i = 0; i < static_cast<int>(XUSER_MAX_COUNT) && InputState.PadCount < MaxJoypads; ++i) {
            LogPrintfUTF16(u"XInput 対応コントローラー No.%d をチェック", i);
            XINPUT_STATE state{};
            if (getState(static_cast<DWORD>(i), &state) != ERROR_SUCCESS) {
                LogPrintfUTF16(u"XInput 対応コントローラー No.%d の接続は確認できませんでした", i);
                // An empty XInput slot takes no pad number. Controllers in slots 0 and 2 become
                // pads 0 and 1, which is why each record stores its own XInputIndex.
                continue;
            }
            LogPrintfUTF16(u"XInput 対応コントローラー No.%d の接続を確認しました", i);
            JOYPAD_RECORD& r = InputState.Pads[InputState.PadCount];
            std::memset(&r, 0, sizeof r);
            r.XInputIndex = i;
            SetRegisteredDeadZone(&r);
            r.ButtonCount = 16;
            ResetVibrationSlots(&r);
            CentrePovs(&r.State);
            WideStrCopyS(r.InstanceName, sizeof r.InstanceName, u"Controller (XBOX 360 For Windows)");
            WideStrCopyS(r.ProductName, sizeof r.ProductName, u"Controller (XBOX 360 For Windows)");
            LogPrintfUTF16(u"XInput 対応コントローラー No.%d を入力ナンバー %d で登録します", i,
                           InputState.PadCount);
            ++InputState.PadCount;
        }
    }
    // Fixed before other kinds of pad are added, since it marks where they begin.
    InputState.XInputPadCount = InputState.PadCount;
    LogUnindent();
    LogWriteUTF16(u"XInput 対応コントローラーのチェック完了");
    if (InputState.DirectInputOff) return 0;
    LogWriteUTF16(u"DirectInput 対応ジョイパッドの列挙を開始します");
    LogIndent();
    // Calls RegisterDirectInputPad for the attached game controllers, until that function asks it
    // to stop.
    InputState.DirectInput->EnumDevices(DI8DEVCLASS_GAMECTRL, RegisterDirectInputPad, nullptr,
                                        DIEDFL_ATTACHEDONLY);
    LogUnindent();
    LogWriteUTF16(u"DirectInput 対応ジョイパッドの列挙終了");
    LogUnindent();
    return 0;
}

// Sets one controller up in the next free record. PadCount goes up at the very end, so a
// controller given up halfway leaves its record free for the next one. Returning DIENUM_CONTINUE
// after a failure lets the remaining controllers have their turn.
BOOL RegisterDirectInputPad(const DIDEVICEINSTANCEW* instance, void* context) {
    (void)context;
    // A seventeenth pad has no record.
    if (instance == nullptr || InputState.PadCount >= MaxJoypads || !HasDirectInput()) return DIENUM_STOP;
    JOYPAD_RECORD& r = InputState.Pads[InputState.PadCount];
    std::memset(&r, 0, sizeof r);
    LogWriteUTF16(u"DirectInput 対応入力装置を検出しました");
    LogIndent();
    LogIndent();
    LogGuid(u"Device Product GUID  : %08x,%04x,%04x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x",
            instance->guidProduct);
    LogGuid(u"Device Instance GUID : %08x,%04x,%04x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x",
            instance->guidInstance);
    LogUnindent();
    r.XInputIndex = -1;

    LogWriteUTF16(u"DirectInputDevice8 の作成... ");
    IDirectInputDevice8W* device = nullptr;
    HRESULT result = InputState.DirectInput->CreateDevice(instance->guidInstance, &device, nullptr);
    HANDLE event = nullptr;
    // Gives the pad up: everything made for it so far is released.
    auto abandon = [&]() -> BOOL {
        // Effects go before their device, and the device lets go of the event before the handle is
        // closed.
        ReleaseEffects(&r);
        if (device != nullptr) {
            device->SetEventNotification(nullptr);
            device->Release();
        }
        CloseEvent(event);
        std::memset(&r, 0, sizeof r);
        LogUnindent();
        LogWriteUTF16(u"検出した DirectInput 対応入力装置の初期化を中断します");
        return DIENUM_CONTINUE;
    };
    if (FAILED(result) || device == nullptr) {
        LogPrintfUTF16(u"失敗 Error Code :0x%08x", static_cast<unsigned>(result));
        device = nullptr;
        return abandon();
    }
    LogWriteUTF16(u"成功\n");
    r.InstanceGuid = instance->guidInstance;
    r.ProductGuid = instance->guidProduct;

    LogWriteUTF16(u"DirectInputDevice の情報を取得します... ");
    // DirectInput needs the size filled in to accept the structure.
    DIDEVICEINSTANCEW info{};
    info.dwSize = sizeof info;
    result = device->GetDeviceInfo(&info);
    if (FAILED(result)) {
        LogPrintfUTF16(u"失敗 ErrorCode :%08x", static_cast<unsigned>(result));
        return abandon();
    }
    LogWriteUTF16(u"成功\n");
    WideStrCopyNS(r.InstanceName, sizeof r.InstanceName, info.tszInstanceName, MAX_PATH - 1);
    WideStrCopyNS(r.ProductName, sizeof r.ProductName, info.tszProductName, MAX_PATH - 1);
    LogIndent();
    LogPrintfUTF16(u"Device Product Name  : %s", r.ProductName);
    LogPrintfUTF16(u"Device Instance Name : %s", r.InstanceName);
    LogUnindent();

    // A controller that XInput reads is skipped once an XInput pad exists.
    char16_t upper[MAX_PATH];
    // The comparison uses an upper-case copy so that the spelling of the name does not matter,
    // while the record keeps the name as the device gives it.
    WideStrCopyS(upper, sizeof upper, r.InstanceName);
    WideStrUpper(upper);
    LogWriteUTF16(u"検出した DirectInput 対応入力装置が Xbox360コントローラーか確認... ");
    bool isXInput = WideStrStr(upper, u"XBOX 360 FOR WINDOWS") != nullptr;
    if (!isXInput) {
        LogWriteUTF16(u"不一致\n");
        LogWriteUTF16(u"検出した DirectInput 対応入力装置が XboxOneコントローラーか確認... ");
        isXInput = WideStrStr(upper, u"XBOX ONE FOR WINDOWS") != nullptr;
        if (!isXInput) {
            LogWriteUTF16(u"不一致\n");
            if (WindowState.WindowsVersionCode >= WINDOWS_VERSION_10) {
                LogWriteUTF16(u"検出した DirectInput 対応入力装置が XInput 対応コントローラーか確認... ");
                isXInput = IsXInputDeviceByWmi(&r.ProductGuid) != 0;
                if (!isXInput) LogWriteUTF16(u"不一致\n");
            }
        }
    }
    if (isXInput) {
        LogWriteUTF16(u"一致\n");
        // Without an XInput pad in the list, for instance when no XInput library could be loaded,
        // the controller is kept and read through DirectInput.
        for (int i = 0; i < InputState.PadCount; ++i)
            if (InputState.Pads[i].XInputIndex >= 0) return abandon();
    }

    LogWriteUTF16(u"DirectInputDevice のデータ形式に JOYSTICK 形式を設定... ");
    if (!LogResult(device->SetDataFormat(&c_dfDIJoystick))) return abandon();

    LogWriteUTF16(u"DirectInputDevice の協調レベルに DISCL_FOREGROUND | DISCL_EXCLUSIVE を設定... ");
    // Force feedback needs exclusive access, so that level is tried first. A failure of the second
    // choice is just logged, and the attempt to acquire the device decides later.
    if (!LogResult(device->SetCooperativeLevel(WindowState.MainWindow, DISCL_EXCLUSIVE | DISCL_FOREGROUND))) {
        LogWriteUTF16(u"DirectInputDevice の協調レベルに DISCL_BACKGROUND | DISCL_NONEXCLUSIVE を設定... ");
        LogResult(device->SetCooperativeLevel(WindowState.MainWindow, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
    }

    for (const PAD_AXIS& axis : PadAxes) {
        LogWriteUTF16(axis.RangeText);
        // The same -1000..1000 scale that MapThumb and MapJoystickAxis produce, so axis values
        // mean the same for every kind of pad. A device that refuses the range is still
        // registered.
        DIPROPRANGE range{
            {sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), axis.Offset, DIPH_BYOFFSET}, -1000, 1000};
        LogResult(device->SetProperty(DIPROP_RANGE, &range.diph));
    }

    SetRegisteredDeadZone(&r);
    LogWriteUTF16(u"DirectInputDevice のボタンの数を取得... ");
    DIDEVCAPS caps{};
    caps.dwSize = sizeof caps;
    // The button count comes from here, so a device that cannot tell its capabilities is given up.
    if (FAILED(device->GetCapabilities(&caps))) return abandon();
    r.ButtonCount = static_cast<int>(caps.dwButtons);
    LogPrintfUTF16(u"成功　ボタンの数は %d 個です", r.ButtonCount);
    for (const PAD_AXIS& axis : PadAxes) {
        LogWriteUTF16(axis.DeadZoneText);
        // DirectInput measures a dead zone in ten-thousandths, while the setting is a share of
        // 65536: 16384 becomes 2500. The product is formed in 64 bits.
        DIPROPDWORD zone{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), axis.Offset, DIPH_BYOFFSET},
                         static_cast<DWORD>(static_cast<std::int64_t>(r.DeadZone) * 10000 / 65536)};
        LogResult(device->SetProperty(DIPROP_DEADZONE, &zone.diph));
    }

    // Force feedback: a sine wave (slot 1) and a constant force (slot 0).
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG direction[2] = {0, 0};
    // Times are in microseconds: the effect rises from 0 over half a second and fades to 0 over
    // one second.
    DIENVELOPE envelope{sizeof(DIENVELOPE), 0, 500000, 0, 1000000};
    // Full magnitude, no offset or phase, and a period of 1.5 seconds.
    DIPERIODIC periodic{10000, 0, 0, 1500000};
    DIEFFECT sine{sizeof(DIEFFECT),
                  DIEFF_POLAR | DIEFF_OBJECTOFFSETS,
                  INFINITE,
                  0,
                  DI_FFNOMINALMAX,
                  DIEB_NOTRIGGER,
                  0,
                  2,
                  axes,
                  direction,
                  &envelope,
                  sizeof periodic,
                  &periodic,
                  0};
    LogWriteUTF16(u"DirectInputDevice の DirectInputEffect No.0 を作成... ");
    // A pad without force feedback fails here and is still registered. The null pointer is what
    // HasVibrationMotor and DriveJoypadMotors test.
    if (!LogResult(device->CreateEffect(GUID_Sine, &sine, &r.Vibration[1].Effect, nullptr)))
        r.Vibration[1].Effect = nullptr;
    DICONSTANTFORCE constant{10000};
    DIEFFECT force{sizeof(DIEFFECT),
                   DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS,
                   INFINITE,
                   0,
                   DI_FFNOMINALMAX,
                   DIEB_NOTRIGGER,
                   0,
                   2,
                   axes,
                   direction,
                   nullptr,
                   sizeof constant,
                   &constant,
                   0};
    LogWriteUTF16(u"DirectInputDevice の DirectInputEffect No.1 を作成... ");
    if (!LogResult(device->CreateEffect(GUID_ConstantForce, &force, &r.Vibration[0].Effect, nullptr)))
        r.Vibration[0].Effect = nullptr;
    // Comes after both effects are made. It resets the playing and power values and keeps the
    // effect pointers.
    ResetVibrationSlots(&r);

    LogWriteUTF16(u"DirectInputDevice の通知処理用の Event を作成... ");
    event = CreateManualEvent();
    if (event == nullptr) return abandon();
    LogWriteUTF16(u"成功\n");
    LogWriteUTF16(u"DirectInputDevice の通知処理用の Event を DirectInputDevice に設定... ");
    result = device->SetEventNotification(event);
    if (result != DI_OK && result != DI_POLLEDDEVICE) return abandon();
    LogWriteUTF16(u"成功\n");

    LogWriteUTF16(u"DirectInputDevice のアクセス権を取得... ");
    // The exclusive foreground level fails while the window is in the background, for example when
    // a pad is found then. The shared background level gets a second attempt.
    if (!LogResult(device->Acquire())) {
        LogWriteUTF16(u"DirectInputDevice の協調レベルを DISCL_BACKGROUND | DISCL_NONEXCLUSIVE に変更... ");
        if (FAILED(
                device->SetCooperativeLevel(WindowState.MainWindow, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)))
            return abandon();
        LogWriteUTF16(u"成功\n");
        LogWriteUTF16(u"DirectInputDevice のアクセス権を取得... ");
        if (FAILED(device->Acquire())) return abandon();
        LogWriteUTF16(u"成功\n");
    }

    // Until this point the device and event belong to this function, and abandon releases them.
    // From here the record owns them, and ReleaseJoypadDevices frees them.
    r.Device = device;
    r.Event = event;
    std::memset(&r.State, 0, sizeof r.State);
    CentrePovs(&r.State);
    LogPrintfUTF16(u"検出した DirectInput 対応入力装置を入力ナンバー %d で登録します", InputState.PadCount);
    ++InputState.PadCount;
    LogUnindent();
    LogWriteUTF16(u"検出した DirectInput 対応入力装置の初期化は正常に終了しました\n");
    return InputState.PadCount >= MaxJoypads ? DIENUM_STOP : DIENUM_CONTINUE;
}

int IsXInputDeviceByWmi(const GUID* productGuid) {
    (void)productGuid;
    auto initialize = VA_WINAPI(CoInitializeEx);
    auto uninitialize = VA_WINAPI(CoUninitialize);
    auto create = VA_WINAPI(CoCreateInstance);
    // COM must be closed only after a successful opening. The call fails when this thread already
    // uses COM in another mode, and closing it then would upset that other use.
    const bool started = initialize != nullptr && SUCCEEDED(initialize(nullptr, COINIT_MULTITHREADED));
    IUnknown* locator = nullptr;
    const HRESULT result = create ? create(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                           reinterpret_cast<void**>(&locator))
                                  : REGDB_E_CLASSNOTREG;
    // This system offers no WMI service to query: a locator never comes, and
    // no device is recognised by its plug-and-play id.
    if (SUCCEEDED(result) && locator != nullptr) locator->Release();
    if (started && uninitialize) uninitialize();
    return 0;
}

// Undoes StartInputPlatform. Devices are released before the DirectInput interface that made them,
// and the XInput library goes last. The pointer ends up null, so input can be started again. A
// call when nothing is running does nothing.
int StopInputPlatform() {
    if (InputState.DirectInput == nullptr) return 0;
    auto releaseXInput = [] {
        if (InputState.XInputLibrary != nullptr) FreeLibrary(InputState.XInputLibrary);
        // The two entries point into the library, so they are cleared with it. A later read or
        // motor call then sees null and does not jump into unloaded code.
        InputState.XInputLibrary = nullptr;
        InputState.XInputGetStateEntry = nullptr;
        InputState.XInputSetStateEntry = nullptr;
    };
    if (InputState.DirectInput == DirectInputMarker) {
        LogWriteUTF16(u"入力関連の終了処理... 完了\n");
        InputState.DirectInput = nullptr;
        releaseXInput();
        return 0;
    }
    LogWriteUTF16(u"DirectInput 関連の終了処理... 完了\n");
    ReleaseJoypads();
    if (IDirectInputDevice8W* keyboard = InputState.KeyboardDevice) {
        // The device stops using the event before it is released, and the handle is closed after
        // that.
        keyboard->SetEventNotification(nullptr);
        keyboard->Unacquire();
        keyboard->Release();
        InputState.KeyboardDevice = nullptr;
    }
    CloseEvent(InputState.KeyboardEvent);
    InputState.KeyboardEvent = nullptr;
    if (IDirectInputDevice8W* mouse = InputState.MouseDevice) {
        mouse->Unacquire();
        mouse->Release();
        InputState.MouseDevice = nullptr;
    }
    InputState.DirectInput->Release();
    InputState.DirectInput = nullptr;
    releaseXInput();
    return 0;
}

// Frees what RegisterDirectInputPad stored in the records and clears them all, XInput pads and
// joysticks included. Those have no device, so for them clearing is enough.
int ReleaseJoypadDevices() {
    for (int i = 0; i < InputState.PadCount && i < MaxJoypads; ++i) {
        JOYPAD_RECORD& r = InputState.Pads[i];
        if (r.Device != nullptr) {
            // Access is given up first, then the event is withdrawn, the effects released, the
            // device released, and last the event handle closed.
            r.Device->Unacquire();
            r.Device->SetEventNotification(nullptr);
            ReleaseEffects(&r);
            r.Device->Release();
            CloseEvent(r.Event);
        }
        std::memset(&r, 0, sizeof r);
    }
    InputState.PadCount = 0;
    return 0;
}

// ---- Reads ----

int UpdateKeyboardState(int pump) {
    WinApiPreamble();
    if (UsesDirectInputKeyboard()) {
        const DWORD t = MultimediaTime();
        if (t == InputState.LastKeyboardTick && !EventSignalled(InputState.KeyboardEvent)) return 0;
        if (pump && PumpMessagesCore() < 0) return 0;
        // The pump may have shut input down, so the interface and the device are checked again
        // after it.
        if (!HasDirectInput() || InputState.KeyboardDevice == nullptr) return 0;
        IDirectInputDevice8W* keyboard = InputState.KeyboardDevice;
        // A lost device is acquired again and read once more. If that fails too, the tick is not
        // updated, so the next call tries again.
        if (FAILED(keyboard->GetDeviceState(256, InputState.KeyStates))) {
            if (FAILED(keyboard->Acquire())) return 0;
            if (FAILED(keyboard->GetDeviceState(256, InputState.KeyStates))) return 0;
        }
        InputState.LastKeyboardTick = t;
        ResetSignalledEvent(InputState.KeyboardEvent);
        BYTE virtualKeys[256] = {};
        if (auto getKeyboardState = VA_WINAPI(GetKeyboardState)) getKeyboardState(virtualKeys);
        // The right Shift key is taken from the Windows key state, replacing what DirectInput
        // reported for it.
        InputState.KeyStates[0x36] = virtualKeys[VK_RSHIFT];
        return 1;
    }

    auto threadId = VA_WINAPI(GetCurrentThreadId);
    // Windows keeps a key state for each thread, built from the messages that thread has handled,
    // so the read makes sense just on the main thread.
    if (threadId == nullptr || threadId() != WindowState.MainThreadId) return 0;
    const DWORD t = MultimediaTime();
    if (t == InputState.LastKeyboardTick) return 0;
    InputState.LastKeyboardTick = t;
    // Pumping before the read lets key messages that are still waiting reach the key state.
    if (pump && PumpMessagesCore() < 0) return 0;
    auto getKeyboardState = VA_WINAPI(GetKeyboardState);
    if (getKeyboardState == nullptr) return 0;
    BYTE virtualKeys[256] = {};
    getKeyboardState(virtualKeys);
    std::memset(InputState.KeyStates, 0, sizeof InputState.KeyStates);
    for (const VIRTUAL_KEY_ROW& row : VirtualKeyToKeyCode) {
        if (row.VirtualKey == 0xFFFF) break;
        // The high bit means the key is down, as in DirectInput. Virtual key 0x0D has two rows,
        // because it does not tell the two Enter keys apart, so pressing either sets both 0x1C and
        // 0x9C.
        InputState.KeyStates[row.KeyCode] = virtualKeys[row.VirtualKey];
    }
    // The shift leaves 1 for a held button and 0 otherwise, ready for ReadMouseButtonsCore to
    // combine.
    InputState.MouseButtons[0] = virtualKeys[VK_LBUTTON] >> 7;
    InputState.MouseButtons[1] = virtualKeys[VK_RBUTTON] >> 7;
    InputState.MouseButtons[2] = virtualKeys[VK_MBUTTON] >> 7;
    if (WindowState.WindowsVersionCode >= WINDOWS_VERSION_VISTA) {
        InputState.MouseButtons[3] = virtualKeys[VK_XBUTTON1] >> 7;
        InputState.MouseButtons[4] = virtualKeys[VK_XBUTTON2] >> 7;
    }
    // Tells ReadMouseButtonsCore that MouseButtons now holds real values.
    InputState.WindowsMouseFlag = 1;
    return 1;
}

// Returns the held buttons as bits: left 1, right 2, middle 4, then the extra buttons. Left and
// middle together give 5. The source is the DirectInput mouse while the window is active, else the
// Windows key state, read directly or through UpdateKeyboardState's copy.
int ReadMouseButtonsCore() {
    WinApiPreamble();
    const bool extraButtons = WindowState.WindowsVersionCode >= WINDOWS_VERSION_VISTA;
    if (UsesDirectInputMouse() && QueryWindowActive()) {
        IDirectInputDevice8W* mouse = InputState.MouseDevice;
        DIMOUSESTATE2 state{};
        if (FAILED(mouse->GetDeviceState(sizeof state, &state))) {
            if (FAILED(mouse->Acquire())) return 0;
            if (FAILED(mouse->GetDeviceState(sizeof state, &state))) return 0;
        }
        // DirectInput reports wheel movement since the previous read, so it is added up here.
        // Overwriting it would lose movement whenever the buttons are read between two wheel
        // reads.
        InputState.WheelAccumulator += state.lZ;
        int mask = 0;
        for (int i = 0; i < 8; ++i)
            if (state.rgbButtons[i] & 0x80) mask |= 1 << i;
        return mask;
    }
    RefreshKeyboardState(1);
    // In this case the keyboard read does not fill MouseButtons, so Windows is asked directly.
    if (UsesDirectInputKeyboard()) {
        BYTE virtualKeys[256] = {};
        auto getKeyboardState = VA_WINAPI(GetKeyboardState);
        if (getKeyboardState == nullptr) return 0;
        getKeyboardState(virtualKeys);
        int mask = (virtualKeys[VK_LBUTTON] >> 7) | ((virtualKeys[VK_RBUTTON] >> 7) << 1) |
                   ((virtualKeys[VK_MBUTTON] >> 7) << 2);
        if (extraButtons)
            mask |= ((virtualKeys[VK_XBUTTON1] >> 7) << 3) | ((virtualKeys[VK_XBUTTON2] >> 7) << 4);
        return mask;
    }
    if (InputState.WindowsMouseFlag != 1) return 0;
    int mask =
        InputState.MouseButtons[0] | (InputState.MouseButtons[1] << 1) | (InputState.MouseButtons[2] << 2);
    if (extraButtons) mask |= (InputState.MouseButtons[3] << 3) | (InputState.MouseButtons[4] << 4);
    return mask;
}

// Returns whole wheel notches of WHEEL_DELTA, which is 120. Clearing keeps the remainder for next
// time: 300 returns 2 and leaves 60, so slow movement on a fine wheel is not lost. Negative
// movement behaves the same way.
int ReadMouseWheelCore(int clear) {
    int value = 0;
    if (!UsesDirectInputMouse()) {
        value = WindowState.WheelDelta;
        if (clear) WindowState.WheelDelta = value % WHEEL_DELTA;
    } else {
        // Called for its side effect: reading the buttons brings the accumulator up to date.
        ReadMouseButtons();
        value = InputState.WheelAccumulator;
        if (clear) InputState.WheelAccumulator = value % WHEEL_DELTA;
    }
    return value / WHEEL_DELTA;
}

// Sends the read to the reader for the pad's kind. XInput is tested first because such pads can be
// present with or without DirectInput. A number outside the table does nothing.
int UpdateJoypadState(int pad) {
    if (pad < 0 || pad >= MaxJoypads) return 0;
    JOYPAD_RECORD& r = InputState.Pads[pad];
    if (r.XInputIndex >= 0) return UpdateXInputPad(r);
    if (!InputState.DirectInputOff) return UpdateDirectInputPad(pad);
    return UpdateWindowsJoystick(pad);
}

// ---- Vibration and force feedback ----

int HasVibrationMotor(const JOYPAD_RECORD* pad, int slot) {
    if (pad == nullptr) return 0;
    if (pad->XInputIndex >= 0) return 1;
    return pad->Device != nullptr && slot >= 0 && slot <= 1 && pad->Vibration[slot].Effect != nullptr ? 1 : 0;
}

// Compares what each slot should do (Playing, Power) with what was last sent (AppliedPlaying,
// AppliedPower) and passes on the difference. It has to be called regularly, since changes to a
// slot reach the motors here.
int DriveJoypadMotors() {
    if (!InputState.DirectInputOff && !HasDirectInput()) return 0;
    const int now = GetMsTick();
    const bool active = QueryWindowActive() != 0;
    const bool background = WindowState.RunWhileInactive != 0;
    auto setState = InputState.XInputSetStateEntry;
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG direction[2] = {0, 0};
    DICONSTANTFORCE magnitude{0};
    // The SetParameters calls below pass just the type-specific flag, so the zeros for duration,
    // gain and the rest are ignored. The structure points at magnitude, so changing that variable
    // is enough to prepare the next call.
    DIEFFECT parameters{sizeof(DIEFFECT),
                        DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS,
                        0,
                        0,
                        0,
                        0,
                        0,
                        2,
                        axes,
                        direction,
                        nullptr,
                        sizeof magnitude,
                        &magnitude,
                        0};
    for (int p = 0; p < InputState.PadCount && p < MaxJoypads; ++p) {
        JOYPAD_RECORD& pad = InputState.Pads[p];
        if (pad.XInputIndex >= 0) {
            JoypadVibrationSlot* slots = pad.Vibration;
            // One XInput call sets both motors, so the time in slot 0 serves for the pair.
            const bool stale = now - slots[0].LastApplyTick > VibrationRefreshMs;
            bool changed = false;
            if (active || background) {
                WORD speed[2] = {};
                for (int s = 0; s < 2; ++s) {
                    const int power = slots[s].Playing ? slots[s].Power : 0;
                    // Scales 0..10000 to the 16-bit motor range: 5000 gives 32767.
                    speed[s] = static_cast<WORD>(power * 65535 / 10000);
                    if (slots[s].AppliedPower != power || stale) changed = true;
                    slots[s].AppliedPower = power;
                    slots[s].AppliedPlaying = slots[s].Playing;
                }
                // When the program also runs while inactive, the speeds are sent on every call.
                // Otherwise they are sent on a change or when stale.
                if (setState != nullptr && (changed || background)) {
                    XINPUT_VIBRATION vibration{speed[0], speed[1]};
                    setState(static_cast<DWORD>(pad.XInputIndex), &vibration);
                    slots[0].LastApplyTick = now;
                }
            } else {
                for (int s = 0; s < 2; ++s) {
                    // An inactive window silences the motors but leaves Playing and Power alone.
                    // Once it is active again, the applied power of 0 differs from the wanted one
                    // and the vibration resumes.
                    slots[s].AppliedPlaying = 0;
                    if (slots[s].AppliedPower != 0 || stale) {
                        changed = true;
                        slots[s].AppliedPower = 0;
                    }
                }
                if (changed && setState != nullptr) {
                    XINPUT_VIBRATION vibration{0, 0};
                    setState(static_cast<DWORD>(pad.XInputIndex), &vibration);
                    slots[0].LastApplyTick = now;
                }
            }
            continue;
        }
        if (pad.Device == nullptr) continue;
        for (JoypadVibrationSlot& slot : pad.Vibration) {
            if (slot.Effect == nullptr) continue;
            // Each effect is sent separately, so here every slot keeps its own time.
            const bool stale = now - slot.LastApplyTick > VibrationRefreshMs;
            if (active) {
                const int power = slot.Playing ? slot.Power : 0;
                if (slot.AppliedPower == power && slot.AppliedPlaying == (power > 0 ? 1 : 0) && !stale)
                    continue;
                const bool powerChanged = slot.AppliedPower != power;
                magnitude.lMagnitude = power;
                // The effect is already running, so DIEP_NORESTART changes its strength without
                // starting it over.
                if (power > 0 && slot.AppliedPlaying) {
                    if (powerChanged || stale)
                        slot.Effect->SetParameters(&parameters, DIEP_TYPESPECIFICPARAMS | DIEP_NORESTART);
                } else if (power > 0) {
                    if (powerChanged || stale)
                        slot.Effect->SetParameters(&parameters, DIEP_TYPESPECIFICPARAMS);
                    slot.Effect->Start(INFINITE, 0);
                } else {
                    // A slot that is off, or playing at power 0, is stopped, and its stored
                    // magnitude is brought to 0 as well.
                    if (slot.AppliedPlaying || stale) slot.Effect->Stop();
                    if (powerChanged || stale)
                        slot.Effect->SetParameters(&parameters, DIEP_TYPESPECIFICPARAMS);
                }
                slot.AppliedPower = power;
                slot.AppliedPlaying = slot.Playing;
                slot.LastApplyTick = now;
            } else if (slot.AppliedPower != 0 || slot.AppliedPlaying != 0 || stale) {
                // As with XInput, losing the window stops the effect without touching what the
                // slot wants. For these pads the setting for running while inactive makes no
                // difference.
                magnitude.lMagnitude = 0;
                if (slot.AppliedPlaying || stale) slot.Effect->Stop();
                if (slot.AppliedPower != 0 || stale)
                    slot.Effect->SetParameters(&parameters, DIEP_TYPESPECIFICPARAMS);
                slot.AppliedPower = 0;
                slot.AppliedPlaying = 0;
                slot.LastApplyTick = now;
            }
        }
    }
    return 0;
}

// Gives the devices the access that suits the window's current state: exclusive for pads while it
// is active, shared while it is not. Useful after the window gains or loses focus.
int ReacquireInputDevices() {
    if (InputState.DirectInput == DirectInputMarker) return 0;
    if (InputState.DirectInput == nullptr && !QueryCloseRequested()) return 0;
    const bool active = QueryWindowActive() != 0;
    Win32::HWND window = WindowState.MainWindow;
    for (int p = 0; p < InputState.PadCount && p < MaxJoypads; ++p) {
        IDirectInputDevice8W* device = InputState.Pads[p].Device;
        if (device == nullptr) continue;
        // The cooperative level cannot be changed while a device is acquired.
        device->Unacquire();
        if (!active || FAILED(device->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND)))
            device->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
        // If the chosen level cannot be acquired, the shared background level is used, so the pad
        // stays readable even without force feedback.
        if (FAILED(device->Acquire())) {
            device->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
            device->Acquire();
        }
    }
    if (IDirectInputDevice8W* keyboard = InputState.KeyboardDevice) {
        // The keyboard keeps the shared background level from start-up, so acquiring it afresh is
        // enough.
        keyboard->Unacquire();
        keyboard->Acquire();
    }
    return 0;
}

// Passes a changed dead zone to a DirectInput pad, where the device applies it to all six axes.
// The other kinds of pad have no device, and their dead zone is worked in when they are read.
int ApplyDeadZoneToDevice(JOYPAD_RECORD* pad) {
    if (pad == nullptr || pad->Device == nullptr) return 0;
    // The same conversion as at registration: 16384 gives 2500 ten-thousandths.
    const DWORD zone = static_cast<DWORD>((static_cast<std::int64_t>(pad->DeadZone) * 10000) >> 16);
    for (const PAD_AXIS& axis : PadAxes) {
        DIPROPDWORD property{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), axis.Offset, DIPH_BYOFFSET}, zone};
        pad->Device->SetProperty(DIPROP_DEADZONE, &property.diph);
    }
    return 0;
}

} // namespace VaVor
