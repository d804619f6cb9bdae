// Input stand-ins: the test input script, the keyboard state by virtual key,
// DirectInput's keyboard, mouse and joystick devices, XInput and the winmm
// joystick functions, fed by the script and by SDL's virtual joysticks.
#include "platform/input/InputDevices.h"

#include "InputScriptSupport.h"
#include "platform/input/InputKeyTable.h"
#include "platform/input/InputScript.h"
#include "platform/win32/Win32Ime.h"

#include "tests/platform/win32/Win32TestWindows.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Win32;
using VaVorTest::ScopedInputScript;

// ---- The script ----

TEST(InputScriptTest, EventsTakeEffectOnTheirFrame) {
    // Names and key codes both pick a key, a name may hold a space ("Keypad 2"), and text after #
    // is no event. The refused lines fail in different ways: no frame number, an unknown key name
    // and pad number 9.
    ScopedInputScript script("# keys\n"
                             "0 key Z down\n"
                             "1 key 0x9C down   # numeric-pad enter by key code\n"
                             "2 key Z up\n"
                             "2 key Keypad 2 down\n"
                             "3 mouse left down\n"
                             "nonsense line\n"
                             "4 key NoSuchKey down\n"
                             "5 pad 9 button a down\n");
    EXPECT_EQ(script.Events(), 5); // the three lines that do not parse are skipped
    // Events of frame 0 are in effect as soon as the script is loaded, before any frame step; Z,
    // key code 0x2C, is already down here.
    EXPECT_EQ(QueryInputFrame(), 0);
    EXPECT_EQ(ScriptKeyDown(0x2C), 1);
    EXPECT_EQ(ScriptKeyDown(0x9C), 0);
    AdvanceInputFrame();
    EXPECT_EQ(ScriptKeyDown(0x9C), 1);
    AdvanceInputFrame();
    EXPECT_EQ(QueryInputFrame(), 2);
    // Both lines of frame 2 act in the one step: Z goes up and Keypad 2 (0x50) goes down, while
    // the mouse line of frame 3 still waits.
    EXPECT_EQ(ScriptKeyDown(0x2C), 0);
    EXPECT_EQ(ScriptKeyDown(0x50), 1);
    EXPECT_EQ(ScriptMouseButtons(), 0);
    AdvanceInputFrame();
    EXPECT_EQ(ScriptMouseButtons(), 1);
}

// The frame lists of the test hooks that act at chosen frames ("N,M,...", counted as the script counts).
TEST(InputScriptTest, FrameListsNameTheFramesOfTestHooks) {
    // Even an empty script starts the count at frame 0, so seven steps lead to frame 7, which the
    // lists below are matched against.
    ScopedInputScript script("");
    for (int i = 0; i < 7; ++i) AdvanceInputFrame();
    ASSERT_EQ(QueryInputFrame(), 7);
    // Entries are compared as whole numbers: 17 does not match 7, but 007 does. A trailing comma
    // does no harm, while an unreadable entry ends the match, so "1,x,7" does not list frame 7
    // although 7 stands in it.
    const struct {
        const char* list;
        bool listed;
    } cases[] = {
        {"7", true},  {"3,7,12", true}, {"3,12", false},  {"17", false}, {"", false},
        {"x", false}, {"7,", true},     {"1,x,7", false}, {"-7", false}, {"007", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        // The variable changes on each pass while the frame stays at 7, so the answer has to
        // follow the value the variable holds at the call.
        setenv("ZOLK_TEST_FRAME_LIST", c.list, 1);
        EXPECT_EQ(InputFrameListed("ZOLK_TEST_FRAME_LIST"), c.listed);
    }
    unsetenv("ZOLK_TEST_FRAME_LIST");
    EXPECT_FALSE(InputFrameListed("ZOLK_TEST_FRAME_LIST"));
}

// Numbers out of what the real devices bring are refused with the line, never overflowed: a
// wheel line carries what one wheel message can (273 notches of 120), a move desktop coordinates
// a mouse message can.
TEST(InputScriptTest, NumbersBeyondWhatTheDevicesBringAreRefused) {
    struct Case {
        const char* Line;
        int Events;
    };
    // One notch is 120, so 273 notches make 32760 and fit a signed 16-bit wheel delta, while 274
    // make 32880 and do not. Some of the large numbers would look valid if cut to 32 bits:
    // 4294967297 would become pad 1, 0x1000000FF would become 0xFF and 4294934528 would become
    // -32768. They must be refused before any such narrowing.
    const Case cases[] = {
        {"0 wheel 273", 1},
        {"0 wheel -273", 1},
        {"0 wheel 274", 0},
        {"0 wheel -274", 0},
        {"0 wheel 2147483647", 0},
        {"0 wheel -2147483648", 0},
        {"0 wheel 99999999999999999999", 0},
        {"0 move -32768 32767", 1},
        {"0 move 32768 0", 0},
        {"0 move 0 -2147483647", 0},
        {"99999999999 key Z down", 0},
        {"0 key 0x1000000FF down", 0},
        {"0 pad 4294967297 connect", 0},
        {"0 pad 1 axis lx 4294934528", 0},
    };
    for (const Case& c : cases) {
        // Each line gets a script of its own, so the count is 1 or 0 for that line alone.
        ScopedInputScript script(std::string(c.Line) + "\n");
        EXPECT_EQ(script.Events(), c.Events) << c.Line;
        AdvanceInputFrame();
    }
}

TEST(InputScriptTest, NoScriptMeansNoInput) {
    // With the variable gone, the reload reports 0 events, and the keys, pad and wheel must then
    // all read as idle.
    unsetenv("ZOLK_INPUT_SCRIPT");
    EXPECT_EQ(ReloadInputScript(), 0);
    AdvanceInputFrame();
    for (int code = 0; code < 256; ++code) EXPECT_EQ(ScriptKeyDown(code), 0);
    EXPECT_EQ(ScriptPadState(0, nullptr), 0);
    EXPECT_EQ(TakeScriptWheelNotches(), 0);
}

TEST(InputScriptTest, KeyMapRowsAreConsistent) {
    std::set<int> scancodes;
    for (const KEY_MAP_ROW& row : KeyMapRows()) {
        // insert reports false in its second member for a scancode already seen. Only scancodes
        // have to be unique: virtual keys may repeat, as both Enter keys are VK_RETURN in Windows.
        EXPECT_TRUE(scancodes.insert(row.Scancode).second) << "scancode twice: " << row.Scancode;
        EXPECT_NE(row.VirtualKey, 0);
        EXPECT_NE(row.KeyCode, 0);
    }
    ASSERT_NE(FindKeyMapRowByKeyCode(0x2C), nullptr);
    EXPECT_EQ(FindKeyMapRowByKeyCode(0x2C)->Scancode, SDL_SCANCODE_Z);
    // A key code without a row gives null, so callers have to test the result before using it.
    EXPECT_EQ(FindKeyMapRowByKeyCode(0xFF), nullptr);
}

// ---- Keyboard state ----

TEST(InputKeyboardStateTest, ScriptedKeysAndButtonsShowByVirtualKey) {
    ScopedInputScript script("0 key Z down\n"
                             "0 key Right Shift down\n"
                             "0 key 0x9C down\n"
                             "0 mouse left down\n"
                             "0 mouse x2 down\n");
    // One byte for each virtual key, with 0x80 for down. The whole byte is compared, so the low
    // bit, which Windows uses for the toggle state, has to be clear as well.
    BYTE keys[256];
    ASSERT_TRUE(GetKeyboardState(keys));
    EXPECT_EQ(keys[static_cast<unsigned char>('Z')], 0x80);
    EXPECT_EQ(keys[VK_RSHIFT], 0x80);
    EXPECT_EQ(keys[VK_SHIFT], 0x80); // either side sets the neutral key
    EXPECT_EQ(keys[VK_CONTROL], 0);
    EXPECT_EQ(keys[0x0D], 0x80); // numeric-pad enter is VK_RETURN
    // Mouse buttons have virtual keys of their own and show in the same table as the keyboard.
    EXPECT_EQ(keys[VK_LBUTTON], 0x80);
    EXPECT_EQ(keys[VK_XBUTTON2], 0x80);
    EXPECT_EQ(keys[VK_RBUTTON], 0);
    EXPECT_EQ(keys[static_cast<unsigned char>('A')], 0);
    EXPECT_FALSE(GetKeyboardState(nullptr));
}

// Scripted keys, buttons and wheel also reach the active window as messages.
TEST(InputScriptTest, EventsArePostedToTheActiveWindow) {
    // The process number in the class name keeps test processes that run side by side from using
    // the same name.
    const std::string name = "ZolkInputScript-" + std::to_string(getpid());
    const std::u16string className(name.begin(), name.end());
    ASSERT_TRUE(Win32Test::RegisterTestWindowClass(className.c_str()));
    HWND window = CreateWindowExW(0, className.c_str(), u"input", WS_POPUP, 100, 50, 320, 240, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    // Scripted events are posted to the active window, so without the foreground the rest of the
    // test would have nothing to read.
    ASSERT_EQ(GetForegroundWindow(), window);
    // The messages of creating, showing and activating the window are cleared out first, so that
    // the script's messages are not mixed with them.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);

    // The events stand on frames 1 and 2, so each is brought by one of the two steps below, after
    // the queue has been emptied.
    ScopedInputScript script("1 move 105 57\n1 mouse left down\n1 wheel -1\n1 key Z down\n2 key Z up\n");
    AdvanceInputFrame();
    AdvanceInputFrame();
    // The filter from WM_KEYDOWN to WM_MOUSEWHEEL takes key, character and mouse messages and
    // leaves out others such as painting. TranslateMessage is not called here, so the WM_CHAR
    // found below was posted along with the key.
    std::vector<MSG> seen;
    while (PeekMessageW(&message, window, WM_KEYDOWN, WM_MOUSEWHEEL, PM_REMOVE)) seen.push_back(message);
    // Five lines give five messages, but not one each: the move brings no message of its own and
    // shows only in the button's position, while the press of Z brings two.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].message, WM_LBUTTONDOWN);
    // The popup has no frame, so its client area starts at the window's corner: 105 - 100 = 5 and
    // 57 - 50 = 7.
    EXPECT_EQ(seen[0].lParam, MAKELPARAM(5, 7)); // client coordinates
    EXPECT_EQ(seen[1].message, WM_MOUSEWHEEL);
    // The wheel delta is a signed value in the high word; without the cast to short, -120 would
    // read as 65416.
    EXPECT_EQ(static_cast<short>(HIWORD(seen[1].wParam)), -120);
    EXPECT_EQ(seen[2].message, WM_KEYDOWN);
    EXPECT_EQ(seen[2].wParam, static_cast<WPARAM>('Z'));
    // The key's character follows its press, as the translation of a real key would bring it.
    EXPECT_EQ(seen[3].message, WM_CHAR);
    // WM_KEYDOWN carries the virtual key, which is the capital letter's code, while WM_CHAR
    // carries the character typed, small z as no Shift is held.
    EXPECT_EQ(seen[3].wParam, static_cast<WPARAM>('z'));
    EXPECT_EQ(seen[4].message, WM_KEYUP);
    DestroyWindow(window);
    UnregisterClassW(className.c_str(), nullptr);
    // What destroying the window left in the queue is dropped, so that later tests in this process
    // do not meet it.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// With the window's input method open, a scripted key's character arrives as the input
// method's result, as typed text would, and not as a character message.
TEST(InputScriptTest, CharactersGoThroughAnOpenInputMethod) {
    const std::string name = "ZolkInputScriptIme-" + std::to_string(getpid());
    const std::u16string className(name.begin(), name.end());
    ASSERT_TRUE(Win32Test::RegisterTestWindowClass(className.c_str()));
    HWND window = CreateWindowExW(0, className.c_str(), u"input", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr,
                                  nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    ASSERT_EQ(GetForegroundWindow(), window);
    HIMC context = ImmGetContext(window);
    ImmAssociateContext(window, context); // associated by the program: open
    // The test depends on this: in the test above, without an input method opened, the same key
    // brings WM_CHAR.
    ASSERT_TRUE(ImmGetOpenStatus(context));
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);

    ScopedInputScript script("1 key Z down\n2 key Z up\n");
    AdvanceInputFrame();
    AdvanceInputFrame();
    std::vector<UINT> seen;
    // Each message is noted and then dispatched, so anything that handling it posts to the window
    // is counted by the same loop.
    while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
        seen.push_back(message.message);
        DispatchMessageW(&message);
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_KEYDOWN), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_CHAR), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), WM_IME_COMPOSITION), 1);
    char16_t result[4] = {};
    // The length is in bytes and leaves out a terminator, so one UTF-16 unit gives 2.
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_RESULTSTR, result, sizeof result), 2);
    EXPECT_EQ(result[0], u'z');
    DestroyWindow(window);
    UnregisterClassW(className.c_str(), nullptr);
}

// ---- DirectInput ----

class DirectInputTest : public ::testing::Test {
protected:
    // An object made with CoCreateInstance has to be initialised before it creates devices;
    // DirectInput8Create would do both at once.
    void SetUp() override {
        ASSERT_EQ(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8W,
                                   reinterpret_cast<void**>(&input_)),
                  S_OK);
        ASSERT_EQ(input_->Initialize(nullptr, DIRECTINPUT_VERSION), DI_OK);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the interface may still
        // be null here.
        if (input_) input_->Release();
    }
    // Hands back a device with its data format set but not acquired, which is the order
    // DirectInput asks for. The caller owns the reference and releases it. The checks are EXPECT
    // ones because ASSERT cannot be used in a function that returns a value; a failed creation
    // shows as null, which callers test.
    IDirectInputDevice8W* Open(const GUID& guid, const DIDATAFORMAT& format) {
        IDirectInputDevice8W* device = nullptr;
        EXPECT_EQ(input_->CreateDevice(guid, &device, nullptr), DI_OK);
        if (device) {
            EXPECT_EQ(device->SetDataFormat(&format), DI_OK);
        }
        return device;
    }
    IDirectInput8W* input_ = nullptr;
};

TEST_F(DirectInputTest, UnknownClassesAndInterfacesAreRefused) {
    // The same GUID is tried as a class, as an interface and as a device, and each has an error
    // code of its own.
    const GUID unknown{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8W, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, unknown, &object),
              E_NOINTERFACE);
    // Neither refused call may leave anything in the output pointer.
    EXPECT_EQ(object, nullptr);
    IDirectInputDevice8W* device = nullptr;
    EXPECT_EQ(input_->CreateDevice(unknown, &device, nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(device, nullptr);
}

TEST_F(DirectInputTest, KeyboardReportsKeyCodesOnceAcquiredAndSignalsChanges) {
    ScopedInputScript script("1 key Left down\n");
    IDirectInputDevice8W* keyboard = Open(GUID_SysKeyboard, c_dfDIKeyboard);
    ASSERT_NE(keyboard, nullptr);
    BYTE keys[256];
    // A data format alone is not enough: until Acquire succeeds no state is given.
    EXPECT_EQ(keyboard->GetDeviceState(256, keys), DIERR_NOTACQUIRED);
    // The refusal leaves the keyboard format set by Open in force, as the 256-byte reads below
    // show.
    EXPECT_EQ(keyboard->SetDataFormat(&c_dfDIMouse2),
              DIERR_INVALIDPARAM); // a keyboard takes the keyboard format
    // A manual-reset event stays signalled until it is reset, so the zero-length waits below only
    // look at it and do not consume the signal.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(keyboard->SetEventNotification(event), DI_OK);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    ASSERT_EQ(keyboard->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(keys[0xCB], 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // The step to frame 1 presses Left (0xCB) and has to signal the event by itself, before the
    // device's state is read again.
    AdvanceInputFrame();
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ASSERT_EQ(keyboard->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(keys[0xCB], 0x80);
    // The size has to be that of the data format, 256 bytes here; a smaller buffer is refused
    // rather than filled in part.
    EXPECT_EQ(keyboard->GetDeviceState(20, keys), DIERR_INVALIDPARAM);
    keyboard->SetEventNotification(nullptr);
    keyboard->Release();
    CloseHandle(event);
}

// SDL's press and release of a key, as one pump brings them when the key is tapped between two polls.
void PushTap(SDL_Scancode scancode) {
    // SDL_PushEvent only queues events and does not change what SDL_GetKeyboardState reports, so a
    // tap made this way can be seen only by reading the events.
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = scancode;
    SDL_PushEvent(&event);
    // SDL copies the event as it is pushed, so the same structure serves for the release, with the
    // scancode kept.
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    SDL_PushEvent(&event);
}

// A tap (SDL's key state never holds it down) reads as down through the frame of its press and
// the next one, on every reader of the keyboard, and as up after that.
TEST_F(DirectInputTest, TapBetweenTwoPollsReadsAsDownThroughTheNextFrame) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
    IDirectInputDevice8W* keyboard = Open(GUID_SysKeyboard, c_dfDIKeyboard);
    ASSERT_NE(keyboard, nullptr);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    // One frame of the test; Down is what every reader must report after the pushes of that frame.
    struct Step {
        bool TapBeforeFrame; // in the frame before, after its poll
        bool TapInFrame;     // in this frame, before its poll
        bool Down;
    };
    // A tap counts for the frame in which it is pushed. Counting from 0, the tap in frame 1 reads
    // as down in frames 1 and 2 and up in 3. The tap pushed before frame 4 starts belongs to frame
    // 3, after its poll, so it shows in frame 4 only. In frame 6 both kinds come together, and the
    // later one keeps the key down through frame 7.
    const Step steps[] = {{false, false, false}, {false, true, true},  {false, false, true},
                          {false, false, false}, {true, false, true},  {false, false, false},
                          {true, true, true},    {false, false, true}, {false, false, false}};
    int frame = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(frame++);
        if (step.TapBeforeFrame) PushTap(SDL_SCANCODE_Z);
        // The place of this call between the two pushes decides which frame a tap belongs to.
        StartKeyboardFrame();
        if (step.TapInFrame) PushTap(SDL_SCANCODE_Z);
        BYTE keys[256];
        ASSERT_TRUE(GetKeyboardState(keys));
        EXPECT_EQ(keys[static_cast<unsigned char>('Z')], step.Down ? 0x80 : 0);
        EXPECT_EQ(keys[static_cast<unsigned char>('X')], 0);
        // Only the top bit means that the key is down now, so the rest of the value is masked off.
        EXPECT_EQ((GetAsyncKeyState('Z') & 0x8000) != 0, step.Down);
        ASSERT_EQ(keyboard->GetDeviceState(256, keys), DI_OK);
        EXPECT_EQ(keys[0x2C], step.Down ? 0x80 : 0);
    }
    keyboard->Release();
    // Key events still queued are removed so that they do not reach a later test.
    SDL_FlushEvents(SDL_KEYDOWN, SDL_KEYUP);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST_F(DirectInputTest, MouseReportsButtonsAndWheel) {
    ScopedInputScript script("0 mouse right down\n0 wheel -2\n");
    IDirectInputDevice8W* mouse = Open(GUID_SysMouse, c_dfDIMouse2);
    ASSERT_NE(mouse, nullptr);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    DIMOUSESTATE2 state{};
    ASSERT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
    // Two notches towards the user are -2 * 120 = -240.
    EXPECT_EQ(state.lZ, -240);
    EXPECT_EQ(state.rgbButtons[0], 0);
    EXPECT_EQ(state.rgbButtons[1], 0x80);
    // The second read comes in the same frame, so it is the read, not a frame step, that uses up
    // the wheel movement, while a button would still be reported as held.
    ASSERT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
    EXPECT_EQ(state.lZ, 0); // the wheel is reported once
    mouse->Release();
}

// Notches of many lines on one frame add up to at most 32767 (a 16-bit count), whatever the number
// of lines, so that the mouse's delta never overflows.
TEST_F(DirectInputTest, ScriptedWheelNotchesSaturateInsteadOfOverflowing) {
    std::string lines;
    // Each line is at the largest count accepted, so 200 of them ask for 200 * 273 = 54600
    // notches. The sum is held at 32767, which gives a delta of 32767 * 120 = 3932040.
    for (int i = 0; i < 200; ++i) lines += "0 wheel 273\n";
    ScopedInputScript script(lines);
    IDirectInputDevice8W* mouse = Open(GUID_SysMouse, c_dfDIMouse2);
    ASSERT_NE(mouse, nullptr);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    DIMOUSESTATE2 state{};
    ASSERT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
    EXPECT_EQ(state.lZ, 32767 * 120);
    mouse->Release();
}

// SDL's virtual joysticks stand for real devices.
class VirtualJoystickTest : public DirectInputTest {
protected:
    void SetUp() override {
        // SDL's controller subsystem, which brings its joystick subsystem with it, has to run
        // before virtual joysticks can be attached.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        DirectInputTest::SetUp();
    }
    void TearDown() override {
        // The order undoes SetUp: the devices go first, then the DirectInput object, and SDL's
        // subsystem last, as the others depend on it.
        for (int index : attached_) SDL_JoystickDetachVirtual(index);
        DirectInputTest::TearDown();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    // Attaches a plain joystick (6 axes, 12 buttons, 1 hat) and opens it for setting values.
    SDL_Joystick* AttachPlain() {
        // The unknown type keeps SDL from treating the device as a game controller, which the
        // DirectInput and winmm functions would not list.
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 6, 12, 1);
        EXPECT_GE(index, 0) << SDL_GetError();
        attached_.push_back(index);
        // The caller closes this handle; TearDown detaches the device but does not close it.
        return SDL_JoystickOpen(index);
    }
    // Copies each instance into the vector passed as context, since DirectInput's pointer is good
    // only during the callback, and asks for the next one.
    static BOOL Collect(const DIDEVICEINSTANCEW* instance, void* context) {
        static_cast<std::vector<DIDEVICEINSTANCEW>*>(context)->push_back(*instance);
        return DIENUM_CONTINUE;
    }
    // Device indices that TearDown still has to detach; a test that detaches one itself must take
    // it out.
    std::vector<int> attached_;
};

TEST_F(VirtualJoystickTest, PlainJoystickIsADirectInputGameController) {
    SDL_Joystick* joystick = AttachPlain();
    ASSERT_NE(joystick, nullptr);
    std::vector<DIDEVICEINSTANCEW> found;
    ASSERT_EQ(input_->EnumDevices(DI8DEVCLASS_GAMECTRL, Collect, &found, DIEDFL_ATTACHEDONLY), DI_OK);
    ASSERT_EQ(found.size(), 1u);

    IDirectInputDevice8W* device = Open(found[0].guidInstance, c_dfDIJoystick);
    ASSERT_NE(device, nullptr);
    DIDEVCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(device->GetCapabilities(&caps), DI_OK);
    EXPECT_EQ(caps.dwButtons, 12u);
    EXPECT_EQ(caps.dwPOVs, 1u);
    // The header names the axis by its offset in the data format. Only X and Y are given
    // -1000..1000; Z keeps the default range to show the difference.
    DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), DIJOFS_X, DIPH_BYOFFSET}, -1000, 1000};
    ASSERT_EQ(device->SetProperty(DIPROP_RANGE, &range.diph), DI_OK);
    range.diph.dwObj = DIJOFS_Y;
    ASSERT_EQ(device->SetProperty(DIPROP_RANGE, &range.diph), DI_OK);
    // DirectInput counts a dead zone in ten-thousandths of the way from the centre to the end, so
    // 5000 is one half.
    DIPROPDWORD zone{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), DIJOFS_Y, DIPH_BYOFFSET}, 5000};
    ASSERT_EQ(device->SetProperty(DIPROP_DEADZONE, &zone.diph), DI_OK);
    // DirectInput refuses to change range and dead zone on an acquired device, so this comes after
    // the properties.
    ASSERT_EQ(device->Acquire(), DI_OK);

    SDL_JoystickSetVirtualAxis(joystick, 0, 32767);
    // 10000 of 32767 is about 0.31 of the way, less than one half, so Y must read as its centre,
    // 0.
    SDL_JoystickSetVirtualAxis(joystick, 1, 10000); // inside Y's dead zone of one half
    SDL_JoystickSetVirtualButton(joystick, 3, 1);
    // A hat is reported in hundredths of a degree clockwise from up, so left-up is 315 degrees, or
    // 31500.
    SDL_JoystickSetVirtualHat(joystick, 0, SDL_HAT_LEFTUP);
    DIJOYSTATE state{};
    ASSERT_EQ(device->Poll(), DI_OK);
    ASSERT_EQ(device->GetDeviceState(sizeof state, &state), DI_OK);
    EXPECT_EQ(state.lX, 1000);
    EXPECT_EQ(state.lY, 0);
    EXPECT_EQ(state.lZ, 32768); // an axis left on the default range 0..65535 sits at its centre
    EXPECT_EQ(state.rgbButtons[3], 0x80);
    EXPECT_EQ(state.rgbButtons[2], 0);
    EXPECT_EQ(state.rgdwPOV[0], 31500u);
    // The state has room for four hats; those the device lacks read as centred, with all bits set.
    EXPECT_EQ(state.rgdwPOV[1], 0xFFFFFFFFu);

    // Force feedback needs rumble, which a virtual joystick lacks.
    IDirectInputEffect* effect = nullptr;
    EXPECT_EQ(device->CreateEffect(GUID_ConstantForce, nullptr, &effect, nullptr), DIERR_UNSUPPORTED);

    SDL_JoystickDetachVirtual(attached_.back());
    // Already detached here, so the index is removed to keep TearDown from detaching it again.
    attached_.pop_back();
    EXPECT_EQ(device->GetDeviceState(sizeof state, &state), DIERR_INPUTLOST);
    device->Release();
    SDL_JoystickClose(joystick);
}

TEST_F(VirtualJoystickTest, PlainJoystickIsAWindowsJoystick) {
    SDL_Joystick* joystick = AttachPlain();
    ASSERT_NE(joystick, nullptr);
    JOYCAPSW caps{};
    ASSERT_EQ(joyGetDevCapsW(0, &caps, sizeof caps), JOYERR_NOERROR);
    EXPECT_EQ(caps.wNumButtons, 12u);
    // X and Y have no flag in winmm, so six axes show as the four flags Z, R, U and V, with the
    // hat as the fifth.
    EXPECT_EQ(caps.wCaps, JOYCAPS_HASZ | JOYCAPS_HASR | JOYCAPS_HASU | JOYCAPS_HASV | JOYCAPS_HASPOV);
    // Only one joystick is attached, so the next number is refused.
    EXPECT_EQ(joyGetDevCapsW(1, &caps, sizeof caps), JOYERR_PARMS);
    EXPECT_EQ(joyGetDevCapsW(0, &caps, 100), JOYERR_PARMS);

    // winmm's axes run from 0 to 65535, which is SDL's value plus 32768: 32767 gives 65535 and
    // -32768 gives 0.
    SDL_JoystickSetVirtualAxis(joystick, 0, 32767);
    SDL_JoystickSetVirtualAxis(joystick, 1, -32768);
    SDL_JoystickSetVirtualButton(joystick, 0, 1);
    SDL_JoystickSetVirtualButton(joystick, 5, 1);
    SDL_JoystickSetVirtualHat(joystick, 0, SDL_HAT_CENTERED);
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    ASSERT_EQ(joyGetPosEx(0, &info), JOYERR_NOERROR);
    EXPECT_EQ(info.dwXpos, 65535u);
    EXPECT_EQ(info.dwYpos, 0u);
    // Buttons 0 and 5 give bits 0x01 and 0x20, together 0x21; dwButtonNumber then holds how many
    // are pressed, 2.
    EXPECT_EQ(info.dwButtons, 0x21u);
    EXPECT_EQ(info.dwButtonNumber, 2u);
    EXPECT_EQ(info.dwPOV, JOY_POVCENTERED);
    // The caller's dwSize is checked before anything is filled in, and 12 bytes is too short for
    // the structure.
    info.dwSize = 12;
    EXPECT_EQ(joyGetPosEx(0, &info), JOYERR_PARMS);
    SDL_JoystickClose(joystick);
}

// ---- XInput ----

TEST(XInputTest, ScriptedPadsAreXInputControllers) {
    // The script counts pads from 1 and XInput from 0, so pad 1 is index 0. A button or axis line
    // is enough to make a pad present, while pad 3 appears only through its connect line.
    ScopedInputScript script("0 pad 1 button a down\n"
                             "0 pad 1 axis ly 32767\n"
                             "0 pad 1 axis rt 255\n"
                             "1 pad 1 button up down\n"
                             "2 pad 3 connect\n"
                             "3 pad 3 disconnect\n");
    XINPUT_STATE state{};
    ASSERT_EQ(XInputGetState(0, &state), ERROR_SUCCESS);
    EXPECT_EQ(state.Gamepad.wButtons, XINPUT_GAMEPAD_A);
    EXPECT_EQ(state.Gamepad.sThumbLY, 32767);
    EXPECT_EQ(state.Gamepad.bRightTrigger, 255);
    const DWORD packet = state.dwPacketNumber;
    ASSERT_EQ(XInputGetState(0, &state), ERROR_SUCCESS);
    EXPECT_EQ(state.dwPacketNumber, packet); // unchanged state, same packet
    AdvanceInputFrame();
    ASSERT_EQ(XInputGetState(0, &state), ERROR_SUCCESS);
    EXPECT_EQ(state.Gamepad.wButtons, XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_DPAD_UP);
    // The packet number has to move when the state does, as programs compare it to skip unchanged
    // input.
    EXPECT_NE(state.dwPacketNumber, packet);

    // Pad 3 connects on frame 2 and leaves on frame 3.
    EXPECT_EQ(XInputGetState(2, &state), ERROR_DEVICE_NOT_CONNECTED);
    AdvanceInputFrame();
    EXPECT_EQ(XInputGetState(2, &state), ERROR_SUCCESS);
    AdvanceInputFrame();
    EXPECT_EQ(XInputGetState(2, &state), ERROR_DEVICE_NOT_CONNECTED);
    // XInput has indices 0 to 3; a number beyond them is a bad argument, not a pad that happens to
    // be absent.
    EXPECT_EQ(XInputGetState(4, &state), ERROR_BAD_ARGUMENTS);

    XINPUT_VIBRATION vibration{1000, 65535};
    ASSERT_EQ(XInputSetState(0, &vibration), ERROR_SUCCESS);
    WORD left = 0, right = 0;
    // The motor speeds given to XInputSetState are read back here, left and right apart, so that
    // swapped motors would show.
    ASSERT_EQ(QueryXInputRumble(0, &left, &right), 0);
    EXPECT_EQ(left, 1000);
    EXPECT_EQ(right, 65535);
    EXPECT_EQ(XInputSetState(2, &vibration), ERROR_DEVICE_NOT_CONNECTED);
}

TEST(XInputTest, SdlGameControllersFillTheIndicesTheScriptLeaves) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    // The script claims index 0, so the SDL controller attached next has to move to index 1.
    ScopedInputScript script("0 pad 1 button b down\n");
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 1);
    ASSERT_GE(index, 0) << SDL_GetError();
    // SDL has to know a button mapping for the device, otherwise it would count as a plain
    // joystick and XInput would not see it.
    ASSERT_TRUE(SDL_IsGameController(index));
    SDL_GameController* controller = SDL_GameControllerOpen(index);
    ASSERT_NE(controller, nullptr);
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    // Press what the controller maps to A, and push its left stick down.
    SDL_GameControllerButtonBind bind =
        SDL_GameControllerGetBindForButton(controller, SDL_CONTROLLER_BUTTON_A);
    // The value is a union, so its button member may be read only once the kind of binding is
    // known; the same holds for the axis below.
    ASSERT_EQ(bind.bindType, SDL_CONTROLLER_BINDTYPE_BUTTON);
    SDL_JoystickSetVirtualButton(joystick, bind.value.button, 1);
    bind = SDL_GameControllerGetBindForAxis(controller, SDL_CONTROLLER_AXIS_LEFTY);
    ASSERT_EQ(bind.bindType, SDL_CONTROLLER_BINDTYPE_AXIS);
    SDL_JoystickSetVirtualAxis(joystick, bind.value.axis, 32767);

    XINPUT_STATE state{};
    ASSERT_EQ(XInputGetState(0, &state), ERROR_SUCCESS);
    EXPECT_EQ(state.Gamepad.wButtons, XINPUT_GAMEPAD_B); // index 0 is the script's
    ASSERT_EQ(XInputGetState(1, &state), ERROR_SUCCESS);
    EXPECT_EQ(state.Gamepad.wButtons, XINPUT_GAMEPAD_A);
    // The full range is turned over: 32767 becomes -32768, where a plain change of sign would stop
    // at -32767.
    EXPECT_EQ(state.Gamepad.sThumbLY, -32768); // down on SDL's axis is negative here

    // A game controller is not a DirectInput game controller nor a Windows joystick.
    JOYCAPSW caps{};
    EXPECT_EQ(joyGetDevCapsW(0, &caps, sizeof caps), JOYERR_PARMS);

    SDL_GameControllerClose(controller);
    SDL_JoystickDetachVirtual(index);
    // Once the controller is detached, the next read of its index has to report it gone, with no
    // frame step between.
    EXPECT_EQ(XInputGetState(1, &state), ERROR_DEVICE_NOT_CONNECTED);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

} // namespace
