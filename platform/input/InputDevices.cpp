// The input stand-ins over SDL2 (see the header): the keyboard state, the
// DirectInput 8 object with its keyboard, mouse and joystick devices and
// force-feedback effects, XInput and winmm's joystick functions.
#include "platform/input/InputDevices.h"

#include "platform/input/InputKeyTable.h"
#include "platform/input/InputNotify.h"
#include "platform/input/InputScript.h"
#include "platform/win32/Win32Objects.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace Win32 {

// The first number is the kind that SetDataFormat matches against the device, the second the byte
// size that GetDeviceState then demands of the caller's buffer.
const DIDATAFORMAT c_dfDIKeyboard{1, 256};
const DIDATAFORMAT c_dfDIMouse2{2, sizeof(DIMOUSESTATE2)};
const DIDATAFORMAT c_dfDIJoystick{3, sizeof(DIJOYSTATE)};

const GUID CLSID_DirectInput8{0x25E609E4, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID IID_IDirectInput8W{0xBF798031, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
const GUID GUID_SysMouse{0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysKeyboard{0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Sine{0x13541C23, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
const GUID GUID_ConstantForce{0x13541C20, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};

namespace {

const GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Joystick instance GUIDs: the SDL instance id in Data1 under this tail.
constexpr WORD JoystickGuidData2 = 0x5A4F; // "ZO"
constexpr WORD JoystickGuidData3 = 0x4C4B; // "LK"
constexpr DWORD DI8DEVTYPE_GAMEPAD = 0x15;
constexpr DWORD DIDC_ATTACHED = 0x1;
constexpr DWORD DIDC_FORCEFEEDBACK = 0x100;
constexpr int JoystickAxes = 8;     // X, Y, Z, Rx, Ry, Rz and two sliders
constexpr Uint32 RumbleMs = 0xFFFF; // the longest rumble SDL plays; the library renews it every second

// ---- SDL's joystick subsystem ----

struct InputSystem {
    // Guards the plain fields and the two maps. The atomics stay outside it because SDL may run an
    // event watch on another thread than the one that polls. It is not recursive, so a function
    // that holds it must not call JoysticksReady.
    std::mutex Mutex;
    int JoystickState = 0; // 0 not tried, 1 running, -1 unavailable
    bool WatchAdded = false;
    std::atomic<int> WheelDelta{0}; // WHEEL_DELTA units from SDL's wheel events
    std::atomic<int> MotionX{0}, MotionY{0};
    // Keyed by SDL's instance id and not by device index, since indices shift when a device comes
    // or goes while an instance id stays with its connection.
    std::map<SDL_JoystickID, SDL_GameController*> Controllers;
    std::map<SDL_JoystickID, SDL_Joystick*> Joysticks; // opened for winmm
    // Quick taps: the game frame now (0 before the first one starts) and the frame in which each
    // key (by SDL scancode) was last pressed.
    std::atomic<std::uint32_t> KeyFrame{0};
    // 0 means no recorded press, which is why EventWatch stores nothing while KeyFrame is still 0.
    std::atomic<std::uint32_t> PressFrame[SDL_NUM_SCANCODES] = {};
    // The motor speeds last asked for through XInputSetState, kept so that QueryXInputRumble can
    // report them, for scripted pads too.
    WORD RumbleLeft[XUSER_MAX_COUNT] = {};
    WORD RumbleRight[XUSER_MAX_COUNT] = {};
    // Packet counts the changes of a slot's pad, and LastPad is the state that the next read is
    // compared with.
    DWORD Packet[XUSER_MAX_COUNT] = {};
    XINPUT_GAMEPAD LastPad[XUSER_MAX_COUNT] = {};
};

// The object is allocated once and never destroyed, so an event watch or a late caller during
// process exit still finds it alive.
InputSystem& System() {
    static InputSystem& system = *new InputSystem;
    return system;
}

// Collects what SDL's events tell beyond its state arrays: wheel turns,
// relative motion and changes that the devices' events announce.
int EventWatch(void*, SDL_Event* event) {
    InputSystem& system = System();
    switch (event->type) {
    case SDL_MOUSEWHEEL:
        // SDL counts notches and the readers expect WHEEL_DELTA units: two notches up add 240, one
        // notch down takes 120 away. The sum grows until ReadMouse takes it.
        system.WheelDelta += event->wheel.y * WHEEL_DELTA;
        break;
    case SDL_MOUSEMOTION:
        system.MotionX += event->motion.xrel;
        system.MotionY += event->motion.yrel;
        break;
    case SDL_KEYDOWN:
        // Auto-repeat is left out because it would renew the press frame of a held key and let it
        // read as down after its release. The range check keeps the index inside PressFrame.
        if (!event->key.repeat && event->key.keysym.scancode < SDL_NUM_SCANCODES) {
            const std::uint32_t frame = system.KeyFrame.load();
            if (frame != 0) system.PressFrame[event->key.keysym.scancode] = frame;
        }
        NotifyInputDevices();
        break;
    case SDL_KEYUP:
    case SDL_JOYAXISMOTION:
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
    case SDL_JOYHATMOTION:
        NotifyInputDevices();
        break;
    default:
        break;
    }
    // SDL ignores the result of an event watch, so the event reaches the queue whatever is
    // returned.
    return 0;
}

// The flag is tested and set under the lock so that the watch is added once only. A second
// registration would count mouse motion and wheel turns twice.
void EnsureEventWatch() {
    InputSystem& system = System();
    std::lock_guard guard(system.Mutex);
    if (system.WatchAdded) return;
    system.WatchAdded = true;
    SDL_AddEventWatch(EventWatch, nullptr);
}

// A key reads as down while SDL holds it down, and also through the game frame in which it was
// pressed and the next one: a tap whose press and release both arrive between two polls (both
// within one pump of SDL's events) would otherwise never read as down. Every frame's poll thus sees
// each tap at least once, whatever else read the keys in between.
bool KeyDown(const Uint8* sdl, int scancode) {
    if (sdl[scancode]) return true;
    const InputSystem& system = System();
    const std::uint32_t frame = system.KeyFrame.load();
    const std::uint32_t pressed = system.PressFrame[scancode].load();
    // A key pressed in frame 7 reads as down in frames 7 (difference 0) and 8 (difference 1) and
    // no longer in frame 9, unless SDL still holds it down. The test for 0 keeps keys without a
    // recorded press out of the sum.
    return pressed != 0 && frame - pressed <= 1;
}

// Starts SDL's game-controller (and joystick) subsystem once, and brings the
// device states up to date; false where SDL has no joystick support.
bool JoysticksReady() {
    InputSystem& system = System();
    {
        // The lock covers the one-time start and ends before the update below. A failed start is
        // remembered as -1, so later calls return false at once and do not try again.
        std::lock_guard guard(system.Mutex);
        if (system.JoystickState == 0) {
            // Lets joystick input arrive while no window of the process has the focus. It is set
            // before the subsystem starts.
            SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
            system.JoystickState = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0 ? 1 : -1;
            if (system.JoystickState == 1) detail::QuitSdlAtProcessEnd();
        }
        if (system.JoystickState != 1) return false;
    }
    // Callers read SDL's state arrays directly, and these move only when SDL pumps its events or
    // on this call, so it runs on each successful check.
    SDL_JoystickUpdate();
    return true;
}

// The device indices of the SDL joysticks that are not game controllers: the
// DirectInput game controllers and the winmm joysticks, in SDL's order.
std::vector<int> PlainJoystickIndices() {
    // The indices hold only for the current set of devices. Callers use them at once and keep the
    // instance id or an opened handle instead.
    std::vector<int> indices;
    if (!JoysticksReady()) return indices;
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i)
        if (!SDL_IsGameController(i)) indices.push_back(i);
    return indices;
}

// Capacity counts UTF-16 units with the terminator and must be at least 1, or the subtraction
// below wraps around. With a capacity of 32 a longer name is cut to 31 units. A null name gives an
// empty string.
void CopyName(const char* name, WCHAR* out, std::size_t capacity) {
    const std::u16string wide = detail::Utf8ToWide(name ? name : "");
    const std::size_t units = std::min(wide.size(), capacity - 1);
    std::copy_n(wide.begin(), units, out);
    out[units] = 0;
}

// DirectInput's layout for a USB product: the vendor id in the low half of Data1, the product id
// in the high half, and "PIDVID" at the end. Vendor 0x1234 with product 0x5678 gives 0x56781234.
GUID ProductGuid(WORD vendor, WORD product) {
    return GUID{(static_cast<DWORD>(product) << 16) | vendor, 0, 0, {0, 0, 'P', 'I', 'D', 'V', 'I', 'D'}};
}

// EnumDevices hands this out and CreateDevice finds the joystick again by Data1. SDL gives a
// replugged device a new instance id, so the GUID stands for one connection and is not fit for
// storing in settings.
GUID InstanceGuid(SDL_JoystickID id) {
    return GUID{static_cast<DWORD>(id), JoystickGuidData2, JoystickGuidData3, {'J', 'O', 'Y', 0, 0, 0, 0, 0}};
}

// Compares everything but Data1, which carries the id. Whether a joystick with that id is still
// present is for CreateDevice to find out.
bool IsJoystickInstanceGuid(REFGUID guid) {
    const GUID pattern = InstanceGuid(0);
    return guid.Data2 == pattern.Data2 && guid.Data3 == pattern.Data3 &&
           std::memcmp(guid.Data4, pattern.Data4, sizeof guid.Data4) == 0;
}

// Directions are hundredths of a degree clockwise from up, so right is 90 degrees or 9000. The
// centred hat and impossible combinations such as up with down give 0xFFFFFFFF, which joyGetPosEx
// translates once more.
DWORD PovOfHat(Uint8 hat) {
    switch (hat) {
    case SDL_HAT_UP:
        return 0;
    case SDL_HAT_RIGHTUP:
        return 4500;
    case SDL_HAT_RIGHT:
        return 9000;
    case SDL_HAT_RIGHTDOWN:
        return 13500;
    case SDL_HAT_DOWN:
        return 18000;
    case SDL_HAT_LEFTDOWN:
        return 22500;
    case SDL_HAT_LEFT:
        return 27000;
    case SDL_HAT_LEFTUP:
        return 31500;
    default:
        return 0xFFFFFFFFu;
    }
}

// ---- COM object base ----

template <class Interface> class ComObject : public Interface {
public:
    // On success the caller owns one more reference and must release it. On an unknown interface
    // the output is set to null and the count stays as it was.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || Answers(iid)) {
            AddRef();
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    // The count left is kept in a local because the object may already be deleted when the
    // function returns.
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // Not public, so that an object ends through Release and not through a stray delete or a local
    // variable.
    virtual ~ComObject() = default;
    // IUnknown is answered without this. A class overrides it to offer an interface of its own, as
    // DirectInput does.
    virtual bool Answers(REFIID iid) const { return false; }

private:
    // Starts at 1: whoever creates the object already owns that reference and must not add another
    // for itself.
    std::atomic<ULONG> references_{1};
};

// ---- Devices ----

class Device;

// Drives one of the two rumble motors of its device: the sine the high-frequency one, the constant
// force the low-frequency one. The magnitude is stored whether or not the effect plays; Start
// sends it, and SetParameters sends it again while playing. Two effects of the same sort on one
// device share a motor, and the last call decides its level.
class Effect final : public ComObject<IDirectInputEffect> {
public:
    Effect(Device* device, bool sine);
    HRESULT SetParameters(const DIEFFECT* effect, DWORD flags) override;
    HRESULT Start(DWORD iterations, DWORD flags) override;
    HRESULT Stop() override;
    // Nothing is downloaded to the hardware, so unloading comes down to silencing the motor.
    HRESULT Unload() override { return Stop(); }

private:
    ~Effect() override;
    Device* device_;
    bool sine_;
    // On DirectInput's scale, where 10000 is full strength. Larger values are kept as given and
    // limited in SetRumble.
    DWORD magnitude_ = 0;
    bool playing_ = false;
};

// One class for keyboard, mouse and joystick, told apart by the kind. Callers must set a data
// format, then acquire, and only then read the state; the format cannot change while the device is
// acquired. The joystick pointer is null for the other two kinds. Otherwise the device owns that
// handle and closes it in its destructor, which cannot run while an effect still holds its
// reference.
class Device final : public ComObject<IDirectInputDevice8W> {
public:
    enum class Kind { Keyboard, Mouse, Joystick };
    // Until SetProperty changes it, an axis runs from 0 to 65535 without a dead zone, so its
    // centre lies at 32767.5, which MapAxis rounds to 32768.
    Device(Kind kind, SDL_Joystick* joystick) : kind_(kind), joystick_(joystick) {
        for (int i = 0; i < JoystickAxes; ++i) {
            rangeMin_[i] = 0;
            rangeMax_[i] = 65535;
        }
    }

    HRESULT GetCapabilities(DIDEVCAPS* caps) override {
        if (!caps || caps->dwSize != sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
        // Clears everything behind the size field, which the caller filled in and which must
        // survive. This relies on dwSize being the first member.
        std::memset(reinterpret_cast<BYTE*>(caps) + sizeof(DWORD), 0, sizeof(DIDEVCAPS) - sizeof(DWORD));
        caps->dwFlags = DIDC_ATTACHED;
        if (kind_ == Kind::Joystick) {
            if (!SDL_JoystickGetAttached(joystick_)) return DIERR_INPUTLOST;
            caps->dwDevType = DI8DEVTYPE_GAMEPAD;
            // The limits of 8 axes, 32 buttons and 4 hats are what DIJOYSTATE can hold, so the
            // counts agree with what ReadJoystick fills in.
            caps->dwAxes = static_cast<DWORD>(std::min(SDL_JoystickNumAxes(joystick_), JoystickAxes));
            caps->dwButtons = static_cast<DWORD>(std::min(SDL_JoystickNumButtons(joystick_), 32));
            caps->dwPOVs = static_cast<DWORD>(std::min(SDL_JoystickNumHats(joystick_), 4));
            if (SDL_JoystickHasRumble(joystick_)) caps->dwFlags |= DIDC_FORCEFEEDBACK;
        } else if (kind_ == Kind::Mouse) {
            // The axes are X, Y and the wheel. The 8 buttons match the array of DIMOUSESTATE2.
            caps->dwAxes = 3;
            caps->dwButtons = 8;
        } else {
            caps->dwButtons = 256;
        }
        return DI_OK;
    }

    HRESULT SetProperty(DIPROPID property, const DIPROPHEADER* header) override {
        if (!header) return DIERR_INVALIDPARAM;
        // Accepted for keyboard, mouse and joystick alike and without effect, because the state is
        // read directly and no event buffer is kept.
        if (property == DIPROP_BUFFERSIZE) return DI_OK;
        if (kind_ != Kind::Joystick || (property != DIPROP_RANGE && property != DIPROP_DEADZONE))
            return DIERR_UNSUPPORTED;
        // One axis by its offset, or every axis for the whole device.
        int first = 0, last = JoystickAxes - 1;
        if (header->dwHow == DIPH_BYOFFSET) {
            // The axes are consecutive 4-byte fields at the start of DIJOYSTATE, so offset 8 is
            // axis 2 (Z) and offset 28 axis 7, the second slider. Offset 32 lies past the axes and
            // offset 6 inside one, so both are refused.
            if (header->dwObj % 4 != 0 || header->dwObj / 4 >= JoystickAxes) return DIERR_INVALIDPARAM;
            first = last = static_cast<int>(header->dwObj / 4);
        } else if (header->dwHow != DIPH_DEVICE) {
            return DIERR_INVALIDPARAM;
        }
        for (int axis = first; axis <= last; ++axis) {
            if (property == DIPROP_RANGE) {
                const auto* range = reinterpret_cast<const DIPROPRANGE*>(header);
                // A bad value is refused on the first turn of the loop, before anything is stored,
                // so a failing call leaves the settings as they were. The strict order also keeps
                // the range from being empty.
                if (range->lMin >= range->lMax) return DIERR_INVALIDPARAM;
                rangeMin_[axis] = range->lMin;
                rangeMax_[axis] = range->lMax;
            } else {
                const DWORD zone = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
                // 10000 stands for the whole travel of the axis. MapAxis relies on this limit.
                if (zone > 10000) return DIERR_INVALIDPARAM;
                deadZone_[axis] = zone;
            }
        }
        return DI_OK;
    }

    HRESULT Acquire() override {
        // The format must come first because the read functions take the layout of the caller's
        // buffer from it.
        if (!format_) return DIERR_INVALIDPARAM;
        if (kind_ == Kind::Joystick && !SDL_JoystickGetAttached(joystick_)) return DIERR_INPUTLOST;
        acquired_ = true;
        return DI_OK;
    }
    HRESULT Unacquire() override {
        acquired_ = false;
        return DI_OK;
    }

    HRESULT GetDeviceState(DWORD size, void* data) override {
        // SetDataFormat has already matched the format to the kind, so an equal size means that
        // the buffer has the layout the casts below assume.
        if (!data || !format_ || size != format_->DataSize) return DIERR_INVALIDPARAM;
        if (!acquired_) return DIERR_NOTACQUIRED;
        switch (kind_) {
        case Kind::Keyboard:
            ReadKeyboard(static_cast<BYTE*>(data));
            return DI_OK;
        case Kind::Mouse:
            ReadMouse(static_cast<DIMOUSESTATE2*>(data));
            return DI_OK;
        case Kind::Joystick:
            return ReadJoystick(static_cast<DIJOYSTATE*>(data));
        }
        return DIERR_INVALIDPARAM;
    }

    HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
        // Changing the layout while acquired is refused. Only the pointer is kept, so the format
        // must outlive the device, as the c_df constants do.
        if (!format || acquired_) return DIERR_INVALIDPARAM;
        const int wanted = kind_ == Kind::Keyboard ? 1 : kind_ == Kind::Mouse ? 2 : 3;
        if (format->Kind != wanted) return DIERR_INVALIDPARAM;
        format_ = format;
        return DI_OK;
    }

    HRESULT SetEventNotification(HANDLE event) override {
        // The old and the new handle are passed together, so the notifier swaps one for the other.
        // The handle itself is kept as given and not closed here.
        ReplaceInputNotifyEvent(event_, event);
        event_ = event;
        return DI_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
        // Exactly one flag of each pair must be given. DISCL_EXCLUSIVE with DISCL_FOREGROUND
        // passes; DISCL_EXCLUSIVE alone fails because the second pair is empty.
        const DWORD exclusive = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
        const DWORD ground = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
        if (exclusive == 0 || exclusive == (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE) || ground == 0 ||
            ground == (DISCL_FOREGROUND | DISCL_BACKGROUND))
            return DIERR_INVALIDPARAM;
        // Foreground access needs a window of ours.
        if ((flags & DISCL_FOREGROUND) && !IsWindow(window)) return E_FAIL;
        cooperation_ = flags;
        return DI_OK;
    }

    HRESULT GetDeviceInfo(DIDEVICEINSTANCEW* instance) override {
        if (!instance || instance->dwSize != sizeof(DIDEVICEINSTANCEW)) return DIERR_INVALIDPARAM;
        if (kind_ != Kind::Joystick) return DIERR_UNSUPPORTED;
        if (!SDL_JoystickGetAttached(joystick_)) return DIERR_INPUTLOST;
        FillInstance(joystick_, instance);
        return DI_OK;
    }

    HRESULT CreateEffect(REFGUID effectGuid, const DIEFFECT* effect, IDirectInputEffect** out,
                         IUnknown* outer) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        const bool sine = IsEqualGUID(effectGuid, GUID_Sine);
        if (kind_ != Kind::Joystick || (!sine && !IsEqualGUID(effectGuid, GUID_ConstantForce)) ||
            !SDL_JoystickHasRumble(joystick_))
            return DIERR_UNSUPPORTED;
        // The effect takes its own reference on this device, while the reference it starts with
        // goes to the caller.
        auto* created = new (std::nothrow) Effect(this, sine);
        if (!created) return E_OUTOFMEMORY;
        if (effect) created->SetParameters(effect, DIEP_TYPESPECIFICPARAMS);
        *out = created;
        return DI_OK;
    }

    // There is nothing to fetch ahead of a read, as ReadJoystick brings SDL's state up to date
    // itself.
    HRESULT Poll() override { return acquired_ ? DI_OK : DIERR_NOTACQUIRED; }

    // Rumble of the two effects: low frequency for the constant force, high for the sine.
    void SetRumble(bool sine, DWORD magnitude) {
        (sine ? high_ : low_) = static_cast<Uint16>(std::min<DWORD>(magnitude, 10000) * 65535 / 10000);
        // SDL replaces the whole rumble on each call, so both levels are sent and stopping one
        // effect leaves the other running. A magnitude of 5000 becomes 5000 * 65535 / 10000 =
        // 32767. When both are 0 the duration is 0 too, which ends the rumble.
        if (joystick_) SDL_JoystickRumble(joystick_, low_, high_, low_ || high_ ? RumbleMs : 0);
    }

    static void FillInstance(SDL_Joystick* joystick, DIDEVICEINSTANCEW* instance) {
        // The size is saved because the memset wipes it, and put back so that the caller finds it
        // as it was. The caller must therefore have set it before.
        const DWORD size = instance->dwSize;
        std::memset(instance, 0, sizeof *instance);
        instance->dwSize = size;
        instance->guidInstance = InstanceGuid(SDL_JoystickInstanceID(joystick));
        instance->guidProduct =
            ProductGuid(SDL_JoystickGetVendor(joystick), SDL_JoystickGetProduct(joystick));
        instance->dwDevType = DI8DEVTYPE_GAMEPAD;
        CopyName(SDL_JoystickName(joystick), instance->tszInstanceName, MAX_PATH);
        CopyName(SDL_JoystickName(joystick), instance->tszProductName, MAX_PATH);
    }

private:
    // The event is withdrawn first, so that the notifier no longer holds it for a device that is
    // gone. The motors must be stopped before the close, as the handle is invalid afterwards.
    ~Device() override {
        SetEventNotification(nullptr);
        if (joystick_) {
            SDL_JoystickRumble(joystick_, 0, 0, 0);
            SDL_JoystickClose(joystick_);
        }
    }

    void ReadKeyboard(BYTE* keys) {
        std::memset(keys, 0, 256);
        const Uint8* sdl = SDL_GetKeyboardState(nullptr);
        // Table rows and script only set keys and never clear them, so a key is down if either
        // source holds it. The result is indexed by the row's KeyCode, whereas GetKeyboardState
        // uses its VirtualKey.
        for (const KEY_MAP_ROW& row : KeyMapRows())
            if (KeyDown(sdl, row.Scancode)) keys[row.KeyCode] = 0x80;
        for (int code = 1; code < 256; ++code)
            if (ScriptKeyDown(code)) keys[code] = 0x80;
    }

    void ReadMouse(DIMOUSESTATE2* state) {
        InputSystem& system = System();
        std::memset(state, 0, sizeof *state);
        // Taking and zeroing happen in one atomic step, so motion that arrives meanwhile counts
        // for the next read. The sums belong to the process and not to the device: what one mouse
        // device has read, another does not see again.
        state->lX = system.MotionX.exchange(0);
        state->lY = system.MotionY.exchange(0);
        // One notch from SDL and two from the script give 120 + 240 = 360.
        state->lZ = system.WheelDelta.exchange(0) + TakeScriptWheelNotches() * WHEEL_DELTA;
        // The mouse state is asked for only while SDL's video subsystem runs; without it only the
        // script's buttons count.
        const Uint32 sdl = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetMouseState(nullptr, nullptr) : 0;
        const int script = ScriptMouseButtons();
        const bool down[5] = {
            (sdl & SDL_BUTTON_LMASK) || (script & 1), (sdl & SDL_BUTTON_RMASK) || (script & 2),
            (sdl & SDL_BUTTON_MMASK) || (script & 4), (sdl & SDL_BUTTON_X1MASK) || (script & 8),
            (sdl & SDL_BUTTON_X2MASK) || (script & 16)};
        // SDL's state gives five buttons. The remaining entries of the array stay 0 from the
        // memset.
        for (int i = 0; i < 5; ++i) state->rgbButtons[i] = down[i] ? 0x80 : 0;
    }

    // An SDL axis value on the axis's range, with its dead zone: the centre
    // inside the zone, the rest of the way stretched over the whole range.
    LONG MapAxis(int axis, Sint16 raw) const {
        // -32768 / 32767 lies just below -1 and is cut to -1, so both ends of the axis reach
        // exactly the ends of the range.
        const double value = std::max(-1.0, raw / 32767.0);
        const double zone = deadZone_[axis] / 10000.0;
        double scaled = 0.0;
        // With a dead zone of 1000 (0.1) and a range of -1000 to 1000, a raw 16384 is 0.5, gives
        // (0.5 - 0.1) / 0.9 = 0.444 and ends as 444. With a full zone of 1.0 neither condition can
        // hold, so the division by zero is never reached.
        if (value > zone) scaled = (value - zone) / (1.0 - zone);
        if (value < -zone) scaled = (value + zone) / (1.0 - zone);
        // The sum and the difference are formed as doubles, since two limits near the ends of LONG
        // would overflow it.
        const double centre = (static_cast<double>(rangeMin_[axis]) + rangeMax_[axis]) / 2.0;
        const double half = (static_cast<double>(rangeMax_[axis]) - rangeMin_[axis]) / 2.0;
        const double mapped = centre + scaled * half;
        // The cast cuts towards zero, so half a unit is added away from zero first: 444.46 becomes
        // 444 and -444.6 becomes -445.
        return static_cast<LONG>(mapped < 0 ? mapped - 0.5 : mapped + 0.5);
    }

    HRESULT ReadJoystick(DIJOYSTATE* state) {
        JoysticksReady();
        // A pulled joystick is reported before the buffer is touched, so the caller's last state
        // survives the failure.
        if (!SDL_JoystickGetAttached(joystick_)) return DIERR_INPUTLOST;
        std::memset(state, 0, sizeof *state);
        // The order must match the offsets that SetProperty turns into axis numbers, or a range
        // would be applied to the wrong field. Axes that the joystick lacks read as centred.
        LONG* axes[JoystickAxes] = {&state->lX,  &state->lY,  &state->lZ,           &state->lRx,
                                    &state->lRy, &state->lRz, &state->rglSlider[0], &state->rglSlider[1]};
        const int axisCount = std::min(SDL_JoystickNumAxes(joystick_), JoystickAxes);
        for (int i = 0; i < JoystickAxes; ++i)
            *axes[i] = MapAxis(i, i < axisCount ? SDL_JoystickGetAxis(joystick_, i) : 0);
        const int hats = SDL_JoystickNumHats(joystick_);
        for (int i = 0; i < 4; ++i)
            state->rgdwPOV[i] = i < hats ? PovOfHat(SDL_JoystickGetHat(joystick_, i)) : 0xFFFFFFFFu;
        const int buttons = std::min(SDL_JoystickNumButtons(joystick_), 32);
        for (int i = 0; i < buttons; ++i)
            state->rgbButtons[i] = SDL_JoystickGetButton(joystick_, i) ? 0x80 : 0;
        return DI_OK;
    }

    Kind kind_;
    SDL_Joystick* joystick_;
    // Null until SetDataFormat succeeds; Acquire and GetDeviceState refuse to work until then.
    const DIDATAFORMAT* format_ = nullptr;
    bool acquired_ = false;
    DWORD cooperation_ = 0;
    HANDLE event_ = nullptr;
    LONG rangeMin_[JoystickAxes];
    LONG rangeMax_[JoystickAxes];
    DWORD deadZone_[JoystickAxes] = {};
    // The levels last sent to the low and high motor, remembered because SDL takes them only as a
    // pair.
    Uint16 low_ = 0, high_ = 0;
};

Effect::Effect(Device* device, bool sine) : device_(device), sine_(sine) {
    // Keeps the device and its SDL handle alive for as long as the effect exists, even if the
    // program releases the device first.
    device_->AddRef();
}

Effect::~Effect() {
    // The motor is silenced before the reference is given up, because that Release may destroy the
    // device.
    if (playing_) device_->SetRumble(sine_, 0);
    device_->Release();
}

HRESULT Effect::SetParameters(const DIEFFECT* effect, DWORD flags) {
    // Of the flags only DIEP_TYPESPECIFICPARAMS is looked at. A constant force loses its sign, as
    // a motor has no direction: -4000 is stored as 4000.
    if (!effect) return DIERR_INVALIDPARAM;
    if ((flags & DIEP_TYPESPECIFICPARAMS) && effect->lpvTypeSpecificParams) {
        // A periodic block begins with its magnitude, so its first four bytes suffice.
        if (sine_ && effect->cbTypeSpecificParams >= sizeof(DWORD))
            std::memcpy(&magnitude_, effect->lpvTypeSpecificParams, sizeof(DWORD));
        else if (!sine_ && effect->cbTypeSpecificParams >= sizeof(DICONSTANTFORCE))
            magnitude_ = static_cast<DWORD>(
                std::abs(static_cast<const DICONSTANTFORCE*>(effect->lpvTypeSpecificParams)->lMagnitude));
        else
            return DIERR_INVALIDPARAM;
    }
    // A playing effect takes the new magnitude at once (restarting changes nothing more here).
    if (playing_) device_->SetRumble(sine_, magnitude_);
    return DI_OK;
}

// Iterations and flags play no part. An effect without parameters starts with magnitude 0 and
// stays silent until SetParameters brings one.
HRESULT Effect::Start(DWORD, DWORD) {
    playing_ = true;
    device_->SetRumble(sine_, magnitude_);
    return DI_OK;
}

HRESULT Effect::Stop() {
    // The magnitude is kept, so a later Start resumes at the same strength.
    playing_ = false;
    device_->SetRumble(sine_, 0);
    return DI_OK;
}

// Initialize must succeed before devices can be listed or created; until then both calls answer
// DIERR_NOTINITIALIZED. EnumDevices hands out the instance GUIDs that CreateDevice accepts for
// joysticks, while keyboard and mouse are reached through their fixed GUIDs.
class DirectInput final : public ComObject<IDirectInput8W> {
public:
    HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8W** device, IUnknown* outer) override {
        if (!device) return E_POINTER;
        *device = nullptr;
        if (!initialized_) return DIERR_NOTINITIALIZED;
        if (outer) return CLASS_E_NOAGGREGATION;
        Device* created = nullptr;
        if (IsEqualGUID(guid, GUID_SysKeyboard)) {
            created = new (std::nothrow) Device(Device::Kind::Keyboard, nullptr);
        } else if (IsEqualGUID(guid, GUID_SysMouse)) {
            created = new (std::nothrow) Device(Device::Kind::Mouse, nullptr);
        } else if (IsJoystickInstanceGuid(guid)) {
            for (int index : PlainJoystickIndices()) {
                // The indices come from a new scan, so the joystick is found by its instance id
                // even if its place has changed since it was listed.
                if (static_cast<DWORD>(SDL_JoystickGetDeviceInstanceID(index)) != guid.Data1) continue;
                // SDL counts the opens of a joystick, so closing this handle later does not
                // disturb one that the winmm functions keep open.
                SDL_Joystick* joystick = SDL_JoystickOpen(index);
                if (!joystick) break;
                created = new (std::nothrow) Device(Device::Kind::Joystick, joystick);
                // Without a device object nobody else would close the handle.
                if (!created) SDL_JoystickClose(joystick);
                break;
            }
            if (!created) return DIERR_DEVICENOTREG;
        } else {
            return DIERR_DEVICENOTREG;
        }
        if (!created) return E_OUTOFMEMORY;
        *device = created;
        return DI_OK;
    }

    HRESULT EnumDevices(DWORD deviceType, LPDIENUMDEVICESCALLBACKW callback, void* context, DWORD) override {
        if (!callback) return DIERR_INVALIDPARAM;
        if (!initialized_) return DIERR_NOTINITIALIZED;
        // Other device classes succeed without a single callback.
        if (deviceType != DI8DEVCLASS_GAMECTRL) return DI_OK;
        for (int index : PlainJoystickIndices()) {
            SDL_Joystick* joystick = SDL_JoystickOpen(index);
            if (!joystick) continue;
            DIDEVICEINSTANCEW instance{};
            instance.dwSize = sizeof instance;
            Device::FillInstance(joystick, &instance);
            // The record is complete by now, so the joystick is closed before the callback runs,
            // and the callback may create the device itself. The record is a local variable: a
            // callback must copy what it wants to keep.
            SDL_JoystickClose(joystick);
            if (callback(&instance, context) == DIENUM_STOP) break;
        }
        return DI_OK;
    }

    HRESULT Initialize(HINSTANCE, DWORD version) override {
        if (version != DIRECTINPUT_VERSION) return DIERR_INVALIDPARAM;
        initialized_ = true;
        // From here on wheel turns and mouse motion are collected, so the first read of a mouse
        // returns what has gathered since then.
        EnsureEventWatch();
        return DI_OK;
    }

protected:
    bool Answers(REFIID iid) const override { return IsEqualGUID(iid, IID_IDirectInput8W); }

private:
    bool initialized_ = false;
};

// ---- XInput slots ----

// The SDL game controller behind user index i: the script's pad when the
// script names it, else the SDL controllers in order over the other indices.
SDL_GameController* ControllerOfUser(DWORD userIndex) {
    if (!JoysticksReady()) return nullptr;
    // Counts the lower slots that the script leaves to SDL. If the script owns slot 0, user 1 gets
    // the first SDL controller and user 2 the second.
    int wanted = 0;
    for (DWORD i = 0; i < userIndex; ++i)
        if (!ScriptOwnsPad(i)) ++wanted;
    InputSystem& system = System();
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        if (!SDL_IsGameController(index)) continue;
        if (wanted-- > 0) continue;
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        // Taken only now because JoysticksReady above locks the same mutex. Search and open stay
        // under one lock, so two threads cannot both open the controller and store it.
        std::lock_guard guard(system.Mutex);
        auto found = system.Controllers.find(id);
        if (found != system.Controllers.end()) return found->second;
        SDL_GameController* controller = SDL_GameControllerOpen(index);
        if (controller) system.Controllers[id] = controller;
        return controller;
    }
    return nullptr;
}

Sint16 Inverted(Sint16 value) {
    return static_cast<Sint16>(-1 - value); // up is positive, and -32768 <-> 32767
}

void ReadController(SDL_GameController* controller, XINPUT_GAMEPAD* pad) {
    struct ButtonBit {
        SDL_GameControllerButton Button;
        WORD Bit;
    };
    static const ButtonBit Buttons[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
        {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START},
        {SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_GAMEPAD_RIGHT_THUMB},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
        {SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A},
        {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B},
        {SDL_CONTROLLER_BUTTON_X, XINPUT_GAMEPAD_X},
        {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y},
    };
    // XInputGetState compares pads byte by byte, so nothing may be left over from before.
    std::memset(pad, 0, sizeof *pad);
    for (const ButtonBit& entry : Buttons)
        if (SDL_GameControllerGetButton(controller, entry.Button)) pad->wButtons |= entry.Bit;
    auto trigger = [&](SDL_GameControllerAxis axis) {
        // Negative readings count as released. 32767 gives 255, and 16384 gives 127 as the
        // division cuts the fraction off.
        const int value = std::max<int>(0, SDL_GameControllerGetAxis(controller, axis));
        return static_cast<BYTE>(value * 255 / 32767);
    };
    pad->bLeftTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    pad->bRightTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    pad->sThumbLX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
    pad->sThumbLY = Inverted(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY));
    pad->sThumbRX = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
    pad->sThumbRY = Inverted(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY));
}

// The winmm joystick of an id: the id-th plain SDL joystick, kept open.
SDL_Joystick* JoystickOfId(std::uintptr_t id) {
    // This must come before the lock below, because it locks the same mutex through
    // JoysticksReady. The id is a position in the list, so it can mean another joystick after one
    // is unplugged.
    const std::vector<int> indices = PlainJoystickIndices();
    if (id >= indices.size()) return nullptr;
    const int index = indices[id];
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
    InputSystem& system = System();
    std::lock_guard guard(system.Mutex);
    auto found = system.Joysticks.find(instance);
    if (found != system.Joysticks.end()) return found->second;
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    if (joystick) system.Joysticks[instance] = joystick;
    return joystick;
}

} // namespace

// ---- user32 ----

BOOL GetKeyboardState(BYTE* keyState) {
    if (!keyState) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memset(keyState, 0, 256);
    const Uint8* sdl = SDL_GetKeyboardState(nullptr);
    for (const KEY_MAP_ROW& row : KeyMapRows())
        if (KeyDown(sdl, row.Scancode) || ScriptKeyDown(row.KeyCode)) keyState[row.VirtualKey] = 0x80;
    // The side-neutral modifier keys follow either side.
    const struct {
        // The codes 0xA0 to 0xA5 are the left and right Shift, Control and Alt keys. The loop
        // needs their entries complete, so it runs after the key table.
        int Both, Left, Right;
    } modifiers[] = {{VK_SHIFT, 0xA0, 0xA1}, {VK_CONTROL, 0xA2, 0xA3}, {VK_MENU, 0xA4, 0xA5}};
    for (const auto& modifier : modifiers)
        if ((keyState[modifier.Left] | keyState[modifier.Right]) & 0x80) keyState[modifier.Both] = 0x80;
    const Uint32 mouse = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetMouseState(nullptr, nullptr) : 0;
    const int script = ScriptMouseButtons();
    // Ties a mouse button's virtual key to its SDL mask and to its bit in the script's button
    // word, in the same bit order as ReadMouse.
    const struct {
        int VirtualKey;
        Uint32 SdlMask;
        int ScriptBit;
    } buttons[] = {{VK_LBUTTON, SDL_BUTTON_LMASK, 1},
                   {VK_RBUTTON, SDL_BUTTON_RMASK, 2},
                   {VK_MBUTTON, SDL_BUTTON_MMASK, 4},
                   {VK_XBUTTON1, SDL_BUTTON_X1MASK, 8},
                   {VK_XBUTTON2, SDL_BUTTON_X2MASK, 16}};
    for (const auto& button : buttons)
        if ((mouse & button.SdlMask) || (script & button.ScriptBit)) keyState[button.VirtualKey] = 0x80;
    return TRUE;
}

// To be called once per game frame, before the keys are polled. Without it the frame number stays
// 0 and quick taps are not remembered; with extra calls they run out too early.
void StartKeyboardFrame() {
    EnsureEventWatch();
    System().KeyFrame += 1;
}

std::int16_t GetAsyncKeyState(int virtualKey) {
    if (virtualKey < 0 || virtualKey > 255) return 0;
    BYTE keys[256];
    GetKeyboardState(keys);
    // Only the top bit, "down now", is given. The low bit that Windows uses for a press since the
    // last call stays 0. Each call builds the whole key table anew.
    return (keys[virtualKey] & 0x80) != 0 ? static_cast<std::int16_t>(0x8000) : 0;
}

// ---- DirectInput ----

HRESULT CreateDirectInput8Object(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    auto* created = new (std::nothrow) DirectInput;
    if (!created) return E_OUTOFMEMORY;
    const HRESULT result = created->QueryInterface(iid, object);
    // Drops the reference from creation. After a successful query the caller's is the only one
    // left; after a failed one this deletes the object.
    created->Release();
    return result;
}

// ---- XInput ----

DWORD XInputGetState(DWORD userIndex, XINPUT_STATE* state) {
    if (userIndex >= XUSER_MAX_COUNT || !state) return ERROR_BAD_ARGUMENTS;
    XINPUT_GAMEPAD pad{};
    if (ScriptOwnsPad(userIndex)) {
        if (!ScriptPadState(userIndex, &pad)) return ERROR_DEVICE_NOT_CONNECTED;
    } else {
        SDL_GameController* controller = ControllerOfUser(userIndex);
        if (!controller || !SDL_GameControllerGetAttached(controller)) return ERROR_DEVICE_NOT_CONNECTED;
        ReadController(controller, &pad);
    }
    InputSystem& system = System();
    // Locked only here, since ControllerOfUser takes the same mutex.
    std::lock_guard guard(system.Mutex);
    // The packet number rises only when the pad differs from the last one read, so callers can
    // skip unchanged states. An untouched pad stays at 0, because LastPad starts zeroed as well.
    if (std::memcmp(&pad, &system.LastPad[userIndex], sizeof pad) != 0) {
        system.LastPad[userIndex] = pad;
        ++system.Packet[userIndex];
    }
    state->dwPacketNumber = system.Packet[userIndex];
    state->Gamepad = pad;
    return ERROR_SUCCESS;
}

DWORD XInputSetState(DWORD userIndex, XINPUT_VIBRATION* vibration) {
    if (userIndex >= XUSER_MAX_COUNT || !vibration) return ERROR_BAD_ARGUMENTS;
    SDL_GameController* controller = nullptr;
    if (ScriptOwnsPad(userIndex)) {
        // Only the presence of the scripted pad matters here. The controller stays null, so its
        // rumble is recorded below but sent to no hardware.
        if (!ScriptPadState(userIndex, nullptr)) return ERROR_DEVICE_NOT_CONNECTED;
    } else {
        controller = ControllerOfUser(userIndex);
        if (!controller || !SDL_GameControllerGetAttached(controller)) return ERROR_DEVICE_NOT_CONNECTED;
    }
    InputSystem& system = System();
    {
        std::lock_guard guard(system.Mutex);
        system.RumbleLeft[userIndex] = vibration->wLeftMotorSpeed;
        system.RumbleRight[userIndex] = vibration->wRightMotorSpeed;
    }
    if (controller) {
        // Two zero speeds go out with a duration of 0, which stops the motors at once.
        const bool on = vibration->wLeftMotorSpeed || vibration->wRightMotorSpeed;
        SDL_GameControllerRumble(controller, vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed,
                                 on ? RumbleMs : 0);
    }
    return ERROR_SUCCESS;
}

// Returns -1 for an index out of range and 0 otherwise, also when no rumble was ever set. Either
// output may be null if it is not wanted.
int QueryXInputRumble(DWORD userIndex, WORD* left, WORD* right) {
    if (userIndex >= XUSER_MAX_COUNT) return -1;
    InputSystem& system = System();
    std::lock_guard guard(system.Mutex);
    if (left) *left = system.RumbleLeft[userIndex];
    if (right) *right = system.RumbleRight[userIndex];
    return 0;
}

// ---- winmm joysticks ----

UINT joyGetDevCapsW(std::uintptr_t joystickId, JOYCAPSW* caps, UINT size) {
    if (!caps || size < sizeof(JOYCAPSW)) return JOYERR_PARMS;
    SDL_Joystick* joystick = JoystickOfId(joystickId);
    if (!joystick) return JOYERR_PARMS;
    if (!SDL_JoystickGetAttached(joystick)) return JOYERR_UNPLUGGED;
    std::memset(caps, 0, sizeof *caps);
    caps->wMid = SDL_JoystickGetVendor(joystick);
    caps->wPid = SDL_JoystickGetProduct(joystick);
    CopyName(SDL_JoystickName(joystick), caps->szPname, 32);
    // The minimums stay 0 from the memset, which gives the range 0 to 65535 that joyGetPosEx
    // reports.
    caps->wXmax = caps->wYmax = caps->wZmax = caps->wRmax = caps->wUmax = caps->wVmax = 65535;
    caps->wNumButtons = static_cast<UINT>(std::min(SDL_JoystickNumButtons(joystick), 32));
    caps->wPeriodMin = 10;
    caps->wPeriodMax = 1000;
    const int axes = std::min(SDL_JoystickNumAxes(joystick), 6);
    // X and Y are taken for granted, and further axes are announced in the fixed order Z, R, U, V.
    // A joystick with 4 axes gets the flags for Z and R.
    if (axes >= 3) caps->wCaps |= JOYCAPS_HASZ;
    if (axes >= 4) caps->wCaps |= JOYCAPS_HASR;
    if (axes >= 5) caps->wCaps |= JOYCAPS_HASU;
    if (axes >= 6) caps->wCaps |= JOYCAPS_HASV;
    if (SDL_JoystickNumHats(joystick) > 0) caps->wCaps |= JOYCAPS_HASPOV;
    caps->wMaxAxes = 6;
    caps->wNumAxes = static_cast<UINT>(axes);
    caps->wMaxButtons = 32;
    return JOYERR_NOERROR;
}

UINT joyGetPosEx(UINT joystickId, JOYINFOEX* info) {
    if (!info || info->dwSize != sizeof(JOYINFOEX)) return JOYERR_PARMS;
    SDL_Joystick* joystick = JoystickOfId(joystickId);
    if (!joystick) return JOYERR_PARMS;
    if (!SDL_JoystickGetAttached(joystick)) return JOYERR_UNPLUGGED;
    // The caller's flags are saved across the memset and returned unchanged. They do not select
    // anything: the fields are filled whatever was asked for.
    const DWORD flags = info->dwFlags;
    std::memset(info, 0, sizeof *info);
    info->dwSize = sizeof *info;
    info->dwFlags = flags;
    DWORD* positions[6] = {&info->dwXpos, &info->dwYpos, &info->dwZpos,
                           &info->dwRpos, &info->dwUpos, &info->dwVpos};
    const int axes = std::min(SDL_JoystickNumAxes(joystick), 6);
    // SDL's signed value is shifted to winmm's unsigned one: -32768 becomes 0, the rest position 0
    // becomes 32768 and 32767 becomes 65535. An axis that is missing reads 32767, near the middle.
    for (int i = 0; i < 6; ++i)
        *positions[i] = i < axes ? static_cast<DWORD>(SDL_JoystickGetAxis(joystick, i) + 32768) : 32767;
    const int buttons = std::min(SDL_JoystickNumButtons(joystick), 32);
    for (int i = 0; i < buttons; ++i) {
        if (!SDL_JoystickGetButton(joystick, i)) continue;
        // With buttons 0 and 3 held, dwButtons is 9 and dwButtonNumber 2, the number of buttons
        // down. The limit of 32 keeps the shift within the word.
        info->dwButtons |= 1u << i;
        ++info->dwButtonNumber;
    }
    const DWORD pov =
        SDL_JoystickNumHats(joystick) > 0 ? PovOfHat(SDL_JoystickGetHat(joystick, 0)) : 0xFFFFFFFFu;
    // winmm has its own value for a centred hat, so DirectInput's 0xFFFFFFFF must not pass
    // through. Angles use the same unit in both and stay as they are.
    info->dwPOV = pov == 0xFFFFFFFFu ? JOY_POVCENTERED : pov;
    return JOYERR_NOERROR;
}

} // namespace Win32
