// The input devices: start-up with and without DirectInput and their log
// lines, pad discovery (XInput pads first, DirectInput game controllers and
// Windows joysticks after them, XInput twins skipped, at most 16 pads), the
// reads of DirectInput pads and Windows joysticks, and shutdown.
#include "VaInput.h"

#include "VaBase.h"

#include "../../../platform/input/InputScriptSupport.h"
#include "../InputTestSupport.h"
#include "Windows/VaWindow.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace VaVor;
using VaVorTest::ContainsInOrder;
using VaVorTest::InputTest;
using VaVorTest::ScopedInputScript;

// SDL's virtual joysticks stand for plain game controllers.
class InputDeviceTest : public InputTest {
protected:
    // The base fixture comes first, then SDL's controller subsystem. A failed assertion here makes
    // gtest skip the test body, but TearDown still runs.
    void SetUp() override {
        InputTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    void TearDown() override {
        InputTest::TearDown(); // devices are released before their joysticks go
        DetachJoysticks();
        // SDL counts subsystem starts, so this gives back exactly the one taken in SetUp.
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    // Closes the test's own handles, then unplugs the virtual joysticks. It is also called between
    // the rows of a table test, so it must leave the fixture ready for new Attach calls. Devices
    // behind a detached one move down by an index, which is why index 0 is detached each time
    // until no virtual joystick is found there.
    void DetachJoysticks() {
        for (SDL_Joystick* joystick : opened_) SDL_JoystickClose(joystick);
        opened_.clear();
        while (SDL_NumJoysticks() > 0 && SDL_JoystickIsVirtual(0)) SDL_JoystickDetachVirtual(0);
    }
    // The motor speeds a rumbling joystick was last given.
    struct RUMBLE {
        Uint16 Low = 0, High = 0;
        int Calls = 0;
    };
    // Static because SDL takes a plain function pointer; the RUMBLE to fill in arrives through
    // userdata. Returning 0 tells SDL that the rumble succeeded.
    static int RecordRumble(void* userdata, Uint16 low, Uint16 high) {
        auto* rumble = static_cast<RUMBLE*>(userdata);
        rumble->Low = low;
        rumble->High = high;
        ++rumble->Calls;
        return 0;
    }
    // A plain joystick with 6 axes, 12 buttons and a hat, optionally named,
    // rumbling into *rumble when given.
    SDL_Joystick* Attach(const char* name = nullptr, RUMBLE* rumble = nullptr) {
        SDL_VirtualJoystickDesc desc{};
        // SDL checks this version field and refuses a description that doesn't carry the expected
        // value.
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        desc.naxes = 6;
        desc.nbuttons = 12;
        desc.nhats = 1;
        desc.name = name;
        // Without a Rumble callback SDL reports a joystick that can't rumble. The DirectInput
        // tests use the difference: such a pad gets no effects and no vibration motors.
        if (rumble) {
            desc.userdata = rumble;
            desc.Rumble = RecordRumble;
        }
        // A failure is only an EXPECT because gtest's ASSERT macros can't be used in a function
        // that returns a value. The index is then negative, opening it gives null, and the callers
        // stop on their own null check.
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        // The handle is needed because SDL's functions for setting virtual axes, buttons and hats
        // take an open joystick and not a device index.
        SDL_Joystick* joystick = SDL_JoystickOpen(index);
        if (joystick) opened_.push_back(joystick);
        return joystick;
    }
    // Handles in the order of attachment, closed by DetachJoysticks. The order matters to the dead
    // zone table, which moves the first one through opened_.at(0).
    std::vector<SDL_Joystick*> opened_;
};

TEST_F(InputDeviceTest, StartWithDirectInputLogsEachStepAndShutdownReleasesAll) {
    // A script line starts with the frame in which it takes effect. The script and the functions
    // that take a pad number count pads from 1, while XInputIndex and Pads count from 0, so
    // scripted pad 1 is XInputIndex 0.
    ScopedInputScript script("0 pad 1 connect\n");
    SetDirectInputUse(1);
    ASSERT_EQ(InitializeInputSystem(), 0);
    EXPECT_EQ(InputState.Initialized, 1);
    EXPECT_NE(InputState.DirectInput, nullptr);
    // The marker is what this field holds when DirectInput is switched off, so a non-null check
    // alone would not show that a real object was obtained.
    EXPECT_NE(InputState.DirectInput, DirectInputMarker);
    EXPECT_NE(InputState.MouseDevice, nullptr);
    EXPECT_NE(InputState.KeyboardDevice, nullptr);
    EXPECT_EQ(InputState.PadCount, 1);
    EXPECT_EQ(InputState.XInputPadCount, 1);
    EXPECT_EQ(InputState.Pads[0].XInputIndex, 0);
    EXPECT_EQ(InputState.Pads[0].ButtonCount, 16);
    // In DirectInput this value means a centred hat; 0 would mean pushed up. It has to be in place
    // right after registration, before any read has filled the state.
    EXPECT_EQ(InputState.Pads[0].State.rgdwPOV[0], 0xFFFFFFFFu);
    EXPECT_EQ(std::u16string(InputState.Pads[0].ProductName), u"Controller (XBOX 360 For Windows)");
    EXPECT_EQ(InputState.KeyMapInitialized, 1);
    EXPECT_EQ(InputState.KeyToPadMap[0][4][0], 0x2C);
    // The same entry that has a key for the first pad stays -1 for the second.
    EXPECT_EQ(InputState.KeyToPadMap[1][4][0], -1);
    ASSERT_EQ(TerminateInputSystem(), 0);
    EXPECT_EQ(InputState.Initialized, 0);
    EXPECT_EQ(InputState.DirectInput, nullptr);
    EXPECT_EQ(InputState.KeyboardDevice, nullptr);
    EXPECT_EQ(InputState.XInputLibrary, nullptr);
    EXPECT_EQ(InputState.PadCount, 0);

    // The log is read after shutdown, so the list can run from loading the library to the final
    // line. The line for No.1 shows that the check goes on to the next index after a pad has been
    // found.
    EXPECT_TRUE(ContainsInOrder(Log(), {
                                           "XInput DLL の読み込み中... 成功",
                                           "DirectInput関係初期化処理",
                                           "DirectInput8 の取得を試みます...成功",
                                           "引き続き初期化処理... 初期化成功",
                                           "ジョイパッドの初期化... ",
                                           "XInput 対応コントローラーのチェックを開始します",
                                           "XInput 対応コントローラー No.0 をチェック",
                                           "XInput 対応コントローラー No.0 の接続を確認しました",
                                           "XInput 対応コントローラー No.0 を入力ナンバー 0 で登録します",
                                           "XInput 対応コントローラー No.1 の接続は確認できませんでした",
                                           "XInput 対応コントローラーのチェック完了",
                                           "DirectInput 対応ジョイパッドの列挙を開始します",
                                           "DirectInput 対応ジョイパッドの列挙終了",
                                           "ジョイパッドの初期化は正常に終了しました",
                                           "マウスデバイスの初期化... 初期化成功",
                                           "キーボードデバイスの初期化... 初期化成功",
                                           "DirectInput 関連の初期化は正常に終了しました",
                                           "DirectInput 関連の終了処理... 完了",
                                       }));
}

TEST_F(InputDeviceTest, StartWithoutDirectInputPutsJoysticksAfterXInputPads) {
    // Only the second XInput index is occupied. Pads are packed without gaps, so it becomes
    // Pads[0] while its XInputIndex stays 1, and the joystick follows as Pads[1].
    ScopedInputScript script("0 pad 2 connect\n");
    SDL_Joystick* joystick = Attach();
    ASSERT_NE(joystick, nullptr);
    SetDirectInputUse(0);
    ASSERT_EQ(InitializeInputSystem(), 0);
    EXPECT_EQ(InputState.DirectInput, DirectInputMarker);
    ASSERT_EQ(InputState.PadCount, 2);
    EXPECT_EQ(InputState.XInputPadCount, 1);
    EXPECT_EQ(InputState.Pads[0].XInputIndex, 1);
    const JOYPAD_RECORD& stick = InputState.Pads[1];
    EXPECT_EQ(stick.XInputIndex, -1);
    // This pad is read through winmm, so there is no DirectInput device behind it.
    EXPECT_EQ(stick.Device, nullptr);
    EXPECT_EQ(stick.HasZAndR, 1);
    EXPECT_EQ(stick.ButtonCount, 12);
    EXPECT_EQ(stick.DeadZone, DefaultDeadZone);
    EXPECT_EQ(IsXInputPad(2), 0);

    // Raw SDL values: winmm reads each as value + 32768. Dead zone 22937
    // gives h = 11468 and t = 21300.
    struct AXIS_CASE {
        Sint16 Raw;
        Win32::LONG Expected;
    } cases[] = {{32767, 1000}, {-32768, -1000}, {-1, 0}, {-2768, 0}, {-22768, -530}, {20000, 400}};
    // Two rows traced: -22768 becomes 10000, and (10000 + 11468) x 1000 - 32,768,000 =
    // -11,300,000, over 21300 gives -530. 20000 becomes 52768, and (52768 - 11468) x 1000 -
    // 32,768,000 = 8,532,000, over 21300 gives 400. Fractions are cut towards zero. -2768 lies
    // only 2768 from the centre, less than h, and reads 0.
    for (const AXIS_CASE& row : cases) {
        // SDL applies a virtual value only at its next joystick update, so the order in each row
        // is set, FreshReads, read.
        SDL_JoystickSetVirtualAxis(joystick, 0, row.Raw);
        FreshReads();
        Win32::DIJOYSTATE state{};
        ASSERT_EQ(GetJoypadDeviceState(2, &state), 0);
        EXPECT_EQ(state.lX, row.Expected) << row.Raw;
    }
    SDL_JoystickSetVirtualButton(joystick, 2, 1);
    // The axis is still at 20000 from the last row, so the stick already points right. The hat
    // adds the same direction, and the mask must hold that bit once and not a sum of both.
    SDL_JoystickSetVirtualHat(joystick, 0, SDL_HAT_RIGHT);
    FreshReads();
    // Directions take the low four bits, with 4 for right, and buttons start at bit 4. SDL button
    // 2, counted from 0, is therefore bit 6.
    EXPECT_EQ(ReadJoypadButtonMask(2), 4 | (1 << 6)); // right on the stick and the hat; button 3

    ASSERT_EQ(TerminateInputSystem(), 0);
    EXPECT_EQ(InputState.DirectInput, nullptr);
    EXPECT_TRUE(ContainsInOrder(Log(), {
                                           "XInput DLL の読み込み中... 成功",
                                           "XInput 対応コントローラー No.1 の接続を確認しました",
                                           "ジョイパッドの初期化は正常に終了しました",
                                           "パッドの数は 2 個です",
                                           "入力関連の初期化をしました",
                                           "入力関連の終了処理... 完了",
                                       }));
    // The DirectInput section of the start-up must not be entered at all when its use is switched
    // off.
    EXPECT_EQ(Log().find("DirectInput関係初期化処理"), std::string::npos);
}

TEST_F(InputDeviceTest, DirectInputPadIsRegisteredAndRead) {
    SDL_Joystick* joystick = Attach("Arcade Stick");
    ASSERT_NE(joystick, nullptr);
    SetDirectInputUse(1);
    ASSERT_EQ(InitializeInputSystem(), 0);
    ASSERT_EQ(InputState.PadCount, 1);
    const JOYPAD_RECORD& pad = InputState.Pads[0];
    EXPECT_EQ(pad.XInputIndex, -1);
    EXPECT_NE(pad.Device, nullptr);
    EXPECT_NE(pad.Event, nullptr);
    EXPECT_EQ(pad.ButtonCount, 12);
    EXPECT_EQ(std::u16string(pad.InstanceName), u"Arcade Stick");
    EXPECT_EQ(HasVibrationMotor(&pad, 0), 0); // no rumble, so no effects
    EXPECT_EQ(IsXInputPad(1), 0);

    // Full deflection to the left reads as the end of the range, -1000. On the other axis the zone
    // reaches to about 0.35 x 32767 = 11468, so 8000 reads 0.
    SDL_JoystickSetVirtualAxis(joystick, 0, -32768);
    SDL_JoystickSetVirtualAxis(joystick, 1, 8000); // inside the dead zone of 0.35
    SDL_JoystickSetVirtualButton(joystick, 0, 1);
    FreshReads();
    Win32::DIJOYSTATE state{};
    ASSERT_EQ(GetJoypadDeviceState(1, &state), 0);
    EXPECT_EQ(state.lX, -1000);
    EXPECT_EQ(state.lY, 0);
    // DirectInput marks a pressed button with the high bit of its byte.
    EXPECT_EQ(state.rgbButtons[0], 0x80);
    // 2 is left, from the X axis; bit 4 is the first button. The Y axis adds no direction because
    // it lies inside the dead zone.
    EXPECT_EQ(ReadJoypadButtonMask(1), 2 | (1 << 4));

    // A smaller dead zone reaches the device.
    ASSERT_EQ(SetJoypadDeadZone(1, 0.0), 0);
    FreshReads();
    ASSERT_EQ(GetJoypadDeviceState(1, &state), 0);
    // The Y axis has not moved since it was set to 8000. Only the zone has changed, so a reading
    // above 0 shows that the new zone applies to a pad already registered.
    EXPECT_GT(state.lY, 0);

    // 0x80004001 is E_NOTIMPL, the answer for a joystick that can't rumble. Failed effects don't
    // end the registration: the event, the acquisition and the final success line still follow.
    EXPECT_TRUE(ContainsInOrder(Log(), {
                                           "DirectInput 対応入力装置を検出しました",
                                           "Device Product GUID  : ",
                                           "DirectInputDevice8 の作成... 成功",
                                           "DirectInputDevice の情報を取得します... 成功",
                                           "Device Product Name  : Arcade Stick",
                                           "Xbox360コントローラーか確認... 不一致",
                                           "XboxOneコントローラーか確認... 不一致",
                                           "XInput 対応コントローラーか確認... 不一致",
                                           "JOYSTICK 形式を設定... 成功",
                                           "X軸 の値の範囲を設定... 成功",
                                           "Rz軸 の値の範囲を設定... 成功",
                                           "成功　ボタンの数は 12 個です",
                                           "X軸 のデッドゾーンを設定... 成功",
                                           "DirectInputEffect No.0 を作成... 失敗 Error Code :0x80004001",
                                           "DirectInputEffect No.1 を作成... 失敗 Error Code :0x80004001",
                                           "Event を作成... 成功",
                                           "アクセス権を取得... 成功",
                                           "検出した DirectInput 対応入力装置を入力ナンバー 0 で登録します",
                                           "検出した DirectInput 対応入力装置の初期化は正常に終了しました",
                                       }));
}

// SDL itself reads a controller of that name as a game controller: it is
// an XInput pad, and DirectInput's enumeration does not see it again.
TEST_F(InputDeviceTest, XboxControllerIsRegisteredOnce) {
    ASSERT_NE(Attach("Controller (XBOX 360 For Windows)"), nullptr);
    SetDirectInputUse(1);
    ASSERT_EQ(InitializeInputSystem(), 0);
    ASSERT_EQ(InputState.PadCount, 1);
    EXPECT_EQ(InputState.Pads[0].XInputIndex, 0);
    // The pad came in through the XInput check, which keeps no DirectInput device in the record.
    EXPECT_EQ(InputState.Pads[0].Device, nullptr);
}

// A DirectInput whose game controllers are made up by the test, to show how
// the pads' own names steer the registration.
class FakeDevice final : public Win32::IDirectInputDevice8W {
public:
    // Keeps the pointer and makes no copy, so the text must outlive the device. The tests pass
    // string literals.
    explicit FakeDevice(const char16_t* name) : name_(name) {}
    Win32::HRESULT QueryInterface(Win32::REFIID, void**) override { return Win32::E_NOINTERFACE; }
    Win32::ULONG AddRef() override { return ++References; }
    // Counts without ever deleting, because the devices are local variables of the test. The count
    // can so be compared after the pads have been released.
    Win32::ULONG Release() override { return --References; }
    Win32::HRESULT GetCapabilities(Win32::DIDEVCAPS* caps) override {
        caps->dwButtons = 8;
        return Win32::DI_OK;
    }
    // Ranges and dead zones are accepted but not kept, which is enough to get through
    // registration.
    Win32::HRESULT SetProperty(Win32::DIPROPID, const Win32::DIPROPHEADER*) override { return Win32::DI_OK; }
    Win32::HRESULT Acquire() override { return Win32::DI_OK; }
    Win32::HRESULT Unacquire() override { return Win32::DI_OK; }
    Win32::HRESULT GetDeviceState(Win32::DWORD size, void* data) override {
        std::memset(data, 0, size);
        return Win32::DI_OK;
    }
    Win32::HRESULT SetDataFormat(const Win32::DIDATAFORMAT*) override { return Win32::DI_OK; }
    Win32::HRESULT SetEventNotification(Win32::HANDLE) override { return Win32::DI_OK; }
    Win32::HRESULT SetCooperativeLevel(Win32::HWND, Win32::DWORD) override { return Win32::DI_OK; }
    Win32::HRESULT GetDeviceInfo(Win32::DIDEVICEINSTANCEW* instance) override {
        // Both names get the same text, so the comparison with the known Xbox names comes out the
        // same whichever field it uses.
        WideStrCopyS(instance->tszInstanceName, sizeof instance->tszInstanceName, name_);
        WideStrCopyS(instance->tszProductName, sizeof instance->tszProductName, name_);
        return Win32::DI_OK;
    }
    Win32::HRESULT CreateEffect(Win32::REFGUID, const Win32::DIEFFECT*, Win32::IDirectInputEffect**,
                                Win32::IUnknown*) override {
        // Leaves the output pointer untouched and lets the device pass as a pad without force
        // feedback, which may still be registered.
        return Win32::DIERR_UNSUPPORTED;
    }
    Win32::HRESULT Poll() override { return Win32::DI_OK; }
    // The starting 1 stands for the test's own hold. A count back at 1 means that the input code
    // has returned every reference it took.
    int References = 1;

private:
    const char16_t* name_;
};

// Offers the devices in its list to the pad enumeration. EnumDevices writes each device's position
// into guidInstance.Data1, and CreateDevice uses that number to find the device again; the rest of
// the GUID is ignored. The object lives on the test's stack, so its own AddRef and Release return
// a fixed 1.
class FakeDirectInput final : public Win32::IDirectInput8W {
public:
    Win32::HRESULT QueryInterface(Win32::REFIID, void**) override { return Win32::E_NOINTERFACE; }
    Win32::ULONG AddRef() override { return 1; }
    Win32::ULONG Release() override { return 1; }
    Win32::HRESULT CreateDevice(Win32::REFGUID guid, Win32::IDirectInputDevice8W** device,
                                Win32::IUnknown*) override {
        // A number beyond the list is no device of this fake. For a valid one the caller receives
        // a reference of its own, as COM requires, and has to release it.
        if (guid.Data1 >= Devices.size()) return Win32::DIERR_DEVICENOTREG;
        *device = Devices[guid.Data1];
        (*device)->AddRef();
        return Win32::DI_OK;
    }
    // The class and flag filters are ignored, so the whole list is offered in order until the
    // callback asks to stop.
    Win32::HRESULT EnumDevices(Win32::DWORD, Win32::LPDIENUMDEVICESCALLBACKW callback, void* context,
                               Win32::DWORD) override {
        for (Win32::DWORD i = 0; i < Devices.size(); ++i) {
            Win32::DIDEVICEINSTANCEW instance{};
            instance.dwSize = sizeof instance;
            instance.guidInstance.Data1 = i;
            if (callback(&instance, context) == Win32::DIENUM_STOP) break;
        }
        return Win32::DI_OK;
    }
    Win32::HRESULT Initialize(Win32::HINSTANCE, Win32::DWORD) override { return Win32::DI_OK; }
    // Not owned: the devices must outlive this object's use by the input code.
    std::vector<Win32::IDirectInputDevice8W*> Devices;
};

TEST_F(InputDeviceTest, XInputTwinIsSkippedOnlyWhenAnXInputPadExists) {
    ScopedInputScript script("0 pad 1 connect\n");
    SetDirectInputUse(1);
    // The normal start-up runs first to provide the XInput entry and the scripted pad. Only then
    // is DirectInput exchanged for the fake and the registration repeated.
    ASSERT_EQ(InitializeInputSystem(), 0);
    FakeDevice twin(u"Controller (XBOX 360 For Windows)");
    FakeDevice oneTwin(u"Wireless Controller (Xbox One For Windows)");
    FakeDevice plain(u"Flight Stick");
    FakeDirectInput fake;
    // The plain stick stands between the twins, so skipping the first must not end the
    // enumeration, and skipping the last must not undo the stick.
    fake.Devices = {&twin, &plain, &oneTwin};
    // Kept to be put back at the end, because the shutdown in TearDown must release the real
    // object and not a local variable that is already gone.
    Win32::IDirectInput8W* real = InputState.DirectInput;
    InputState.DirectInput = &fake;

    ASSERT_EQ(SetupJoypads(), 0);
    ASSERT_EQ(InputState.PadCount, 2); // the XInput pad and the plain stick
    EXPECT_EQ(InputState.Pads[0].XInputIndex, 0);
    EXPECT_EQ(InputState.Pads[1].Device, &plain);
    // A twin is recognised only after its device has been created and asked for its name, so the
    // count went 1, 2, 1.
    EXPECT_EQ(twin.References, 1); // made and released again
    EXPECT_EQ(oneTwin.References, 1);
    EXPECT_TRUE(ContainsInOrder(Log(), {"Xbox360コントローラーか確認... 一致",
                                        "検出した DirectInput 対応入力装置の初期化を中断します",
                                        "XboxOneコントローラーか確認... 一致",
                                        "検出した DirectInput 対応入力装置の初期化を中断します"}));

    // With no XInput pad to defer to, the twins are DirectInput pads.
    const XINPUT_GET_STATE getState = InputState.XInputGetStateEntry;
    // Without this entry the XInput check finds no pad, although the script still has one
    // connected. The three fakes then fill Pads[0] to Pads[2] in list order.
    InputState.XInputGetStateEntry = nullptr;
    ASSERT_EQ(SetupJoypads(), 0);
    ASSERT_EQ(InputState.PadCount, 3);
    EXPECT_EQ(InputState.Pads[0].Device, &twin);
    EXPECT_EQ(InputState.Pads[2].Device, &oneTwin);
    // One reference is the test's and one the pad record's. A count of 3 would mean that the
    // second SetupJoypads had not released the device from the first.
    EXPECT_EQ(plain.References, 2);

    // Must happen while the fakes still exist, as the pad records point to them.
    ReleaseJoypadDevices();
    EXPECT_EQ(twin.References, 1);
    EXPECT_EQ(plain.References, 1);
    InputState.XInputGetStateEntry = getState;
    InputState.DirectInput = real;
}

TEST_F(InputDeviceTest, ForceFeedbackEffectsDriveTheRumble) {
    RUMBLE rumble;
    ASSERT_NE(Attach("Wheel", &rumble), nullptr);
    SetDirectInputUse(1);
    ASSERT_EQ(InitializeInputSystem(), 0);
    ASSERT_EQ(InputState.PadCount, 1);
    JOYPAD_RECORD& pad = InputState.Pads[0];
    ASSERT_EQ(HasVibrationMotor(&pad, 0), 1);
    ASSERT_EQ(HasVibrationMotor(&pad, 1), 1);
    EXPECT_TRUE(ContainsInOrder(
        Log(), {"DirectInputEffect No.0 を作成... 成功", "DirectInputEffect No.1 を作成... 成功"}));

    // The constant force (slot 0) is the low-frequency motor, the sine (slot 1) the high one.
    pad.Vibration[0].Playing = 1;
    // Power runs to 10000 for full speed: 65535 x 5000 / 10000 = 32767.5, cut to 32767.
    pad.Vibration[0].Power = 5000;
    pad.Vibration[0].PlayTime = -1;
    // The test writes the wanted vibration straight into the pad record; this call is what carries
    // it to the device.
    ApplyJoypadVibration();
    EXPECT_EQ(rumble.Low, 32767);
    EXPECT_EQ(rumble.High, 0);
    pad.Vibration[1].Playing = 1;
    pad.Vibration[1].PlayTime = -1;
    ApplyJoypadVibration();
    // No power was set for this slot, so full speed shows that it starts at 10000.
    EXPECT_EQ(rumble.High, 65535);

    // The -1 addresses both motors of pad 1, as the two zero speeds confirm. Stopping also puts
    // the power of slot 0 back from 5000 to 10000.
    EXPECT_EQ(StopJoypadVibration(1, -1), 0);
    EXPECT_EQ(rumble.Low, 0);
    EXPECT_EQ(rumble.High, 0);
    EXPECT_EQ(pad.Vibration[0].Power, 10000);

    // Inactive, the effects stop.
    pad.Vibration[0].Playing = 1;
    ApplyJoypadVibration();
    EXPECT_EQ(rumble.Low, 65535);
    WindowState.WindowActive = 0;
    ApplyJoypadVibration();
    EXPECT_EQ(rumble.Low, 0);
    // AppliedPlaying follows what the device was last told, apart from the wanted state in
    // Playing, which the test has left at 1.
    EXPECT_EQ(pad.Vibration[0].AppliedPlaying, 0);
    WindowState.WindowActive = 1;

    ASSERT_EQ(TerminateInputSystem(), 0);
    EXPECT_EQ(rumble.Low, 0);
}

TEST_F(InputDeviceTest, SeventeenthControllerIsNotEnumerated) {
    // One more than there are pad slots. No XInput pad takes a slot here, so all of them must end
    // up with a DirectInput device.
    for (int i = 0; i < 17; ++i) ASSERT_NE(Attach(), nullptr);
    SetDirectInputUse(1);
    ASSERT_EQ(InitializeInputSystem(), 0);
    EXPECT_EQ(InputState.PadCount, MaxJoypads);
    for (const JOYPAD_RECORD& pad : InputState.Pads) EXPECT_NE(pad.Device, nullptr);
}

TEST_F(InputDeviceTest, DisappearedPadReadsAsReleased) {
    // Pad 1 has no connect line; the button line in frame 0 is enough for it to be present. The
    // disconnection takes effect with the step to frame 1.
    ScopedInputScript script("0 pad 1 button a down\n1 pad 1 disconnect\n");
    SetDirectInputUse(1);
    ASSERT_EQ(InitializeInputSystem(), 0);
    FreshReads();
    EXPECT_EQ(ReadJoypadButtonMask(1), 1 << 4);
    NextFrame();
    EXPECT_EQ(ReadJoypadButtonMask(1), 0); // no button stays held after the pad is gone
    Win32::DIJOYSTATE state{};
    // Reading the vanished pad still succeeds, and its hat is centred. A state merely filled with
    // zeros would read as a hat pushed up.
    ASSERT_EQ(GetJoypadDeviceState(1, &state), 0);
    EXPECT_EQ(state.rgdwPOV[0], 0xFFFFFFFFu);
}

TEST_F(InputDeviceTest, RestartKeepsSettingsAndKeyMap) {
    SetDirectInputUse(0);
    ASSERT_EQ(InitializeInputSystem(), 0);
    // Both values are changed away from their defaults, so a second start-up that filled in the
    // defaults again would show.
    InputState.KeyToPadMap[0][4][1] = 0x1C;
    InputState.DeadZoneDefault = 1000;
    ASSERT_EQ(TerminateInputSystem(), 0);
    ASSERT_EQ(InitializeInputSystem(), 0);
    EXPECT_EQ(InputState.KeyToPadMap[0][4][1], 0x1C);
    EXPECT_EQ(InputState.DeadZoneDefault, 1000);
    EXPECT_EQ(InputState.DirectInputOff, 1);
    // A second start-up while one is set up does nothing.
    EXPECT_EQ(StartInputPlatform(), 0);
    // Still the marker from the running set-up, so the extra call has not replaced it.
    EXPECT_EQ(InputState.DirectInput, DirectInputMarker);
}

// The zone a game sets for pad 1 (0.15, as the engine's first poll does) holds for whatever pad
// has that number after pads come and go, each change registering the pads anew, and for a pad
// that connects after the zone was set. Pad 2 keeps the default.
TEST_F(InputDeviceTest, TheZoneSetForAPadNumberOutlastsDeviceChanges) {
    // A stick at 27 % (8847): past the zone of 0.15 it reads 141 on every path (XInput:
    // h = 9830 x 32767 >> 16 = 4914, (8847 - 4914) x 1000 / (32767 - 4914) = 141); inside the
    // default 0.35 it reads 0.
    constexpr Sint16 Stick = 8847;
    constexpr Win32::LONG Walks = 141;
    // 0.15 x 65536 = 9830.4, and the fraction is cut.
    constexpr int GameZone = 9830; // 0.15 x 65536
    struct DEVICE_CHANGES {
        const char* Name;
        const char* Script;  // scripted XInput pads; frames 1 and on are device changes
        int Changes;         // device changes after the zone was set
        int JoysticksBefore; // plain joysticks (DirectInput pads) there from the start
        int JoysticksAdded;  // plain joysticks plugged in at the first change
        int StickPad;        // the scripted pad that is pad 1 at the end; 0: the first joystick
    } cases[] = {
        {"another pad plugged in", "0 pad 1 connect\n1 pad 2 connect\n", 1, 0, 0, 1},
        {"another pad pulled out", "0 pad 1 connect\n0 pad 2 connect\n1 pad 2 disconnect\n", 1, 0, 0, 1},
        {"the pad pulled out and plugged in again", "0 pad 1 connect\n1 pad 1 disconnect\n2 pad 1 connect\n",
         2, 0, 0, 1},
        {"a pad connected after start", "1 pad 1 connect\n", 1, 0, 0, 1},
        {"pad 1 pulled out, pad 2 takes its number", "0 pad 1 connect\n0 pad 2 connect\n1 pad 1 disconnect\n",
         1, 0, 0, 2},
        {"a DirectInput pad, another plugged in", "", 1, 1, 1, 0},
        {"a DirectInput pad connected after start", "", 1, 0, 1, 0},
        {"an XInput pad pulled out before a DirectInput pad", "0 pad 1 connect\n1 pad 1 disconnect\n", 1, 1,
         0, 0},
    };
    // Each row is a whole life of the input system: script and joysticks, start-up, the device
    // changes, one read, and clearing away.
    for (const DEVICE_CHANGES& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string text = c.Script;
        // Moves the stick in the frame of the last change. The first row, for example, gets the
        // extra line "1 pad 1 axis lx 8847". Rows that end with a DirectInput pad move their
        // virtual joystick later instead.
        if (c.StickPad > 0)
            text += std::to_string(c.Changes) + " pad " + std::to_string(c.StickPad) + " axis lx " +
                    std::to_string(Stick) + "\n";
        ScopedInputScript script(text);
        for (int i = 0; i < c.JoysticksBefore; ++i) ASSERT_NE(Attach(), nullptr);
        SetDirectInputUse(1);
        ASSERT_EQ(InitializeInputSystem(), 0);
        // In the rows where a pad is connected after start there is no pad 1 yet. The call must
        // succeed all the same, because the zone belongs to the number and not to a device.
        ASSERT_EQ(SetJoypadDeadZone(1, 0.15), 0);
        for (int change = 1; change <= c.Changes; ++change) {
            // The frame has to advance and new joysticks have to be attached before SetupJoypads,
            // or the registration would still see the old set of devices.
            NextFrame();
            if (change == 1)
                for (int i = 0; i < c.JoysticksAdded; ++i) ASSERT_NE(Attach(), nullptr);
            ASSERT_EQ(SetupJoypads(), 0);
        }
        if (c.StickPad == 0) SDL_JoystickSetVirtualAxis(opened_.at(0), 0, Stick);
        FreshReads();
        ASSERT_GE(InputState.PadCount, 1);
        // When pad 2 moves up to number 1 it takes over the zone set for that number and drops the
        // default it had before.
        EXPECT_EQ(InputState.Pads[0].DeadZone, GameZone);
        Win32::DIJOYSTATE state{};
        ASSERT_EQ(GetJoypadDeviceState(1, &state), 0);
        EXPECT_EQ(state.lX, Walks);
        if (InputState.PadCount > 1) EXPECT_EQ(InputState.Pads[1].DeadZone, DefaultDeadZone);
        Clear(); // devices are released before their joysticks go
        // A joystick left over from this row would be registered in the next one and shift its pad
        // numbers.
        DetachJoysticks();
    }
}

// A zone set before the input system started is the one its pads are registered with (here a
// Windows joystick, which is registered only at start-up).
TEST_F(InputDeviceTest, TheZoneSetBeforeStartIsThePadsFromTheStart) {
    SDL_Joystick* joystick = Attach();
    ASSERT_NE(joystick, nullptr);
    SetDirectInputUse(0);
    ASSERT_EQ(SetJoypadDeadZone(1, 0.15), 0); // starts the input system
    // Nothing else in this test starts the input system, so a registered pad proves that setting
    // the zone did.
    ASSERT_EQ(InputState.PadCount, 1);
    SDL_JoystickSetVirtualAxis(joystick, 0, 8847);
    FreshReads();
    Win32::DIJOYSTATE state{};
    ASSERT_EQ(GetJoypadDeviceState(1, &state), 0);
    // Raw 8847 + 32768 = 41615; h = 4915, t = 27853: (41615 - 4915) x 1000 - 32,768,000 over t.
    EXPECT_EQ(state.lX, 141);
}

TEST_F(InputDeviceTest, ReacquireAfterActivationChanges) {
    SDL_Joystick* joystick = Attach();
    ASSERT_NE(joystick, nullptr);
    SetDirectInputUse(1);
    ASSERT_EQ(InitializeInputSystem(), 0);
    ASSERT_EQ(InputState.PadCount, 1);
    // The flag is set by hand in place of a real window event. Both the inactive and the active
    // call must report success.
    WindowState.WindowActive = 0;
    EXPECT_EQ(ReacquireInputDevices(), 0);
    WindowState.WindowActive = 1;
    EXPECT_EQ(ReacquireInputDevices(), 0);
    // Pressed only after the second call, so the bit can't come from a state read before the
    // activation changes. SDL button 1 is bit 4 + 1 = 5.
    SDL_JoystickSetVirtualButton(joystick, 1, 1);
    FreshReads();
    EXPECT_EQ(ReadJoypadButtonMask(1), 1 << 5); // still acquired and read
}

} // namespace
