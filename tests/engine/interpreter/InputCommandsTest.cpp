// The input commands: key input (123) with its evaluation on every device, simulated input (125)
// and input permission (126). Keys and pad buttons come from the test input script through the
// engine's input poll; axes, hat and touch points are set in the input state directly.

#include "InterpreterTestSupport.h"

#include "data/BasicGameInfo.h"
#include "data/InputReplay.h"
#include "frame/InputPolling.h"
#include "interpreter/CommandDispatch.h"
#include "world/SystemState.h"

#include "../../Library/Main/InputTestSupport.h"
#include "../../platform/input/InputScriptSupport.h"
#include "../frame/InputSettingsTestSupport.h"

#include "VaInput.h"
#include "VaTextInput.h"
#include "Windows/VaWindow.h"

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace InterpreterTest;
using VaVorTest::ScopedInputScript;

// Written to variable 0 before a command runs. It is not an answer expected anywhere in these
// tests, so a stored 0, -1 or -3 can be told from nothing stored.
constexpr std::int32_t Unset = -99;
// Bit 7 of the word makes the command wait for an answer. Without it the answer is stored at once,
// even when it is 0.
constexpr std::int32_t WaitForInput = 0x80;
// Bit 12 of the word: the fourth integer names the key or button to test. With the bit clear, that
// integer does not narrow the question.
constexpr std::int32_t KeyGiven = 0x1000;

// The device goes in from bit 8 up and the item in the low bits, so Device(5, 2) is 0x502. Items
// stay below 16, which leaves bits 4 to 6 free for the key choices (0x10, 0x20, 0x40) and bit 7
// for the wait.
constexpr std::int32_t Device(int device, int item = 0) {
    return (device << 8) | item;
}

// Scan codes of a few keys (engine key code = 100 + scan code).
constexpr int ScanA = 0x1E, ScanB = 0x30;

// Fixture that puts the global input, window and screen state at a known start and gives the
// originals back afterwards. Scripted tests go through Ask, tests that set the input state by hand
// go through AskNow, and Run executes helper commands such as 125 and 126.
class InputCommandsTest : public InterpreterFixture {
protected:
    // The originals are saved after the base fixture's setup and before the first change here, so
    // TearDown restores what the base fixture left.
    void SetUp() override {
        InterpreterFixture::SetUp();
        savedActive_ = VaVor::WindowState.WindowActive;
        savedThread_ = VaVor::WindowState.MainThreadId;
        savedBackground_ = VaVor::WindowState.RunWhileInactive;
        savedState_ = g_SystemState;
        savedInfo_ = g_BasicGameInfo;
        savedWidth_ = g_ScreenWidth, savedHeight_ = g_ScreenHeight, savedScale_ = g_WindowScale;
        ClearDevices();
        VaVor::WindowState.WindowActive = 1;
        VaVor::WindowState.MainThreadId = Win32::GetCurrentThreadId();
        VaVor::WindowState.RunWhileInactive = 0;
        // With scale 1, positions are not divided; the touch test raises the scale to 2 for
        // itself, and TearDown restores it.
        g_ScreenWidth = 640, g_ScreenHeight = 480, g_WindowScale = 1;
        UseNewGameKeySettings();
        // Both repeat values start at 0, so a held confirm or cancel does not answer a wait unless
        // a test switches that on.
        g_SystemState.DecideRepeatInWaits = 0;
        g_SystemState.CancelRepeatInWaits = 0;
        g_ReplayPlayback = 0;
        // A value of 1 means that a string input is being edited, which blocks the evaluation of
        // command 123.
        g_KeyInputState = 0;
        g_InputState = Game_InputState{};
        ResetInputState();
    }
    // Devices and input state are reset rather than restored, while the saved globals get their
    // old values back. The base fixture is torn down last, mirroring SetUp.
    void TearDown() override {
        ClearDevices();
        g_InputState = Game_InputState{};
        ResetInputState();
        g_KeyInputState = 0;
        g_SystemState = savedState_;
        g_BasicGameInfo = savedInfo_;
        g_ScreenWidth = savedWidth_, g_ScreenHeight = savedHeight_, g_WindowScale = savedScale_;
        VaVor::WindowState.WindowActive = savedActive_;
        VaVor::WindowState.MainThreadId = savedThread_;
        VaVor::WindowState.RunWhileInactive = savedBackground_;
        InterpreterFixture::TearDown();
    }
    static void ClearDevices() { VaVorTest::ClearInputDevices(); }
    static void FreshReads() { VaVorTest::MakeNextInputReadsFresh(); }
    static void Start() { StartPolledInput(); }
    static void Poll() { PollNextInputFrame(); }
    // Runs one update of the runner. The step count is a global, so it is set to 0 first;
    // otherwise commands from earlier updates would count towards this one.
    static void Step(Game_EventRunner& runner) {
        g_CommandStepCount = 0;
        UpdateEventRunner(runner);
    }

    // The answer together with its frame. Comparing both makes a right value on a wrong frame
    // fail, which matters for waits and repeats.
    struct Outcome {
        std::int32_t Value;
        int Frame; // the frame on which the answer was stored, 0 when it never was
        bool operator==(const Outcome&) const = default;
    };
    // Lets a failed EXPECT_EQ print the value and the frame in readable form.
    friend std::ostream& operator<<(std::ostream& out, const Outcome& o) {
        return out << "{value " << o.Value << ", frame " << o.Frame << "}";
    }
    // Runs command 123 (variable 0, the word, the optional code) from frame 1 with the script.
    // The input state starts at rest, with the commands (126) run before the first poll.
    Outcome Ask(const std::string& script, std::int32_t word, std::optional<std::int32_t> code = {},
                std::vector<EventCommand> before = {}, int frames = 20) {
        // The reset has to come before the commands in "before", because it switches the
        // permissions on again and would undo a command 126.
        ResetInputState();
        if (!before.empty()) Run(std::move(before));
        // The script is in force until this function returns, so its frame numbers belong to this
        // one question.
        ScopedInputScript input(script);
        // Frame 0 of the script is already past at the first Poll below. A key put down at 0
        // therefore counts as held in frame 1, not as a new press.
        Start();
        Var(0) = Unset;
        // Without a code the command has three integers, not a fourth one of 0, so the evaluation
        // is also tested with that argument absent.
        EventCommand command = code ? Cmd({123, V, word, *code}) : Cmd({123, V, word});
        SetCommonEvent(0, {command});
        Game_EventRunner runner;
        StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
        Outcome outcome{Unset, 0};
        // The limit of 20 frames leaves room for the latest answer expected in these tests, a
        // repeat on frame 14.
        for (int frame = 1; frame <= frames; ++frame) {
            // The poll comes before the step, so the command sees the presses of the same frame:
            // "3 key Z down" is answered with frame 3.
            Poll();
            Step(runner);
            if (Var(0) != Unset) {
                outcome = {Var(0), frame};
                break;
            }
        }
        // No answer must mean that the runner is still waiting. A command that ended without
        // storing anything would fail here.
        if (outcome.Frame == 0) {
            EXPECT_TRUE(runner.KeyWaitFlag);
        }
        // Releases what the script still holds down, so that the next question does not start with
        // these keys.
        ClearDevices();
        return outcome;
    }
    // Runs command 123 once without polling, on the input state as the test set it.
    static std::int32_t AskNow(std::int32_t word, std::int32_t argument3 = 0) {
        // No poll takes place in this helper, because a poll would fill the sticks, hat and touch
        // points from the devices and replace the values set by the test.
        Var(0) = Unset;
        // The fourth integer is sent here even when it is 0. For touch points it is the index of
        // the point, so the default asks for the first one.
        SetCommonEvent(0, {Cmd({123, V, word, argument3})});
        Game_EventRunner runner;
        StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
        Step(runner);
        // The command is the whole event, so one step must end the runner. A word with the wait
        // bit and no answer would still be active here.
        EXPECT_FALSE(IsRunnerActive(runner)) << word;
        return Var(0);
    }
    // Runs a list of commands to its end on a runner of its own (no poll).
    static void Run(std::vector<EventCommand> list) {
        // Uses common event 1, while the questions use event 0. That lets a test call Run while
        // its own runner is in the middle of a command of event 0, as the string input test does.
        SetCommonEvent(1, std::move(list));
        Game_EventRunner runner;
        StartEventRunner(runner, g_CommonEvents[1].Commands, -1, 1);
        Step(runner);
        // The list must finish within one update, so it cannot contain a command that waits.
        EXPECT_FALSE(IsRunnerActive(runner));
    }

private:
    int savedActive_ = 0, savedBackground_ = 0;
    std::uint32_t savedThread_ = 0;
    int savedWidth_ = 0, savedHeight_ = 0, savedScale_ = 1;
    // SetUp assigns the real contents before TearDown reads them, so the value given at
    // construction does not matter.
    Game_SystemState savedState_{Game_SystemState::NoReset{}};
    BasicGameInfo savedInfo_;
};

// Device 0, the basic keys. Bits 4, 5 and 6 of the word ask for confirm, cancel and sub, answered
// by 10, 11 and 12; the item picks the directions, answered as on a number pad: 2 down, 4 left, 6
// right, 8 up.
TEST_F(InputCommandsTest, BasicKeys) {
    struct Case {
        const char* Name;
        const char* Script;
        std::int32_t Word;
        Outcome Expected;
    };
    // Two directions at once make the items give different answers: the four-way item 1 says 6,
    // the eight-way item 2 says 3. The string is a named object because the cases keep pointers
    // from c_str(), which must stay valid until the loop ends.
    const std::string downRight = "1 key Down down\n1 key Right down\n";
    const std::vector<Case> cases = {
        // At once: the answer is stored whatever it is.
        {"nothing pressed", "", Device(0, 1), {0, 1}},
        {"confirm", "1 key Z down\n", Device(0) | 0x10, {10, 1}},
        {"confirm wins over cancel", "1 key Z down\n1 key X down\n", Device(0) | 0x30, {10, 1}},
        {"cancel", "1 key Escape down\n", Device(0) | 0x30, {11, 1}},
        {"sub", "1 key C down\n", Device(0) | 0x40, {12, 1}},
        {"cancel not asked", "1 key X down\n", Device(0) | 0x10, {0, 1}},
        {"four-way", downRight.c_str(), Device(0, 1), {6, 1}},
        {"eight-way", downRight.c_str(), Device(0, 2), {3, 1}},
        {"up", downRight.c_str(), Device(0, 3), {0, 1}},
        {"down", downRight.c_str(), Device(0, 4), {2, 1}},
        {"left", downRight.c_str(), Device(0, 5), {0, 1}},
        {"right", downRight.c_str(), Device(0, 6), {6, 1}},
        {"vertical", downRight.c_str(), Device(0, 7), {2, 1}},
        {"horizontal", downRight.c_str(), Device(0, 8), {6, 1}},
        {"item 9", downRight.c_str(), Device(0, 9), {0, 1}},
        {"no device 7", "1 key Z down\n", Device(7, 1) | 0x10, {0, 1}},
        // Waiting: only new presses answer.
        {"wait for confirm", "3 key Z down\n", WaitForInput | Device(0) | 0x10, {10, 3}},
        {"a held confirm does not answer",
         "0 key Z down\n2 key Z up\n4 key Z down\n",
         WaitForInput | Device(0) | 0x10,
         {10, 4}},
        {"wait for a direction", "2 key Down down\n", WaitForInput | Device(0, 4), {2, 2}},
        {"wait for the four-way direction", "5 key Left down\n", WaitForInput | Device(0, 1), {4, 5}},
        {"nothing comes", "", WaitForInput | Device(0, 1), {Unset, 0}},
        {"device 7 waits for ever", "1 key Z down\n", WaitForInput | Device(7, 1) | 0x10, {Unset, 0}},
    };
    // Ask starts each case from reset input, so a key held in one case is not seen as held in the
    // next.
    for (const Case& c : cases) EXPECT_EQ(Ask(c.Script, c.Word), c.Expected) << c.Name;
}

// System values 59 and 60: a held confirm or cancel answers on its repeat frames (the 16th poll
// of the hold with a first wait of 16: frame 14 for a key held from frame 0), and a held confirm
// keeps the directions from answering.
TEST_F(InputCommandsTest, ConfirmAndCancelRepeatInWaits) {
    struct Case {
        const char* Name;
        // Value59 goes to the repeat setting of confirm and Value60 to that of cancel.
        std::int32_t Value59, Value60;
        const char* Script;
        std::int32_t Word;
        Outcome Expected;
    };
    // With value 59 at 1, confirm held from frame 0 suppresses the Up press of frame 3 for the
    // four-way item 1, so the answer is 10 on frame 14. Item 3 asks for up itself and still
    // answers 8 on frame 3. With value 3 neither the direction nor a repeat comes, and the wait
    // outlasts the 20 frames.
    const std::vector<Case> cases = {
        {"held confirm without repeat", 0, 0, "0 key Z down\n", WaitForInput | 0x10, {Unset, 0}},
        {"held confirm repeats", 1, 0, "0 key Z down\n", WaitForInput | 0x10, {10, 14}},
        {"held cancel repeats", 0, 1, "0 key X down\n", WaitForInput | 0x30, {11, 14}},
        {"a held confirm stops the four-way direction",
         1,
         0,
         "0 key Z down\n3 key Up down\n",
         WaitForInput | 0x10 | Device(0, 1),
         {10, 14}},
        {"but not a new press of up",
         1,
         0,
         "0 key Z down\n3 key Up down\n",
         WaitForInput | 0x10 | Device(0, 3),
         {8, 3}},
        {"value 3 stops directions without repeating",
         3,
         0,
         "0 key Z down\n3 key Up down\n",
         WaitForInput | 0x10 | Device(0, 1),
         {Unset, 0}},
        {"without repeat the direction answers",
         0,
         0,
         "0 key Z down\n3 key Up down\n",
         WaitForInput | 0x10 | Device(0, 1),
         {8, 3}},
    };
    for (const Case& c : cases) {
        // These settings are not part of the input state, so the reset inside Ask leaves them in
        // force.
        g_SystemState.DecideRepeatInWaits = c.Value59;
        g_SystemState.CancelRepeatInWaits = c.Value60;
        EXPECT_EQ(Ask(c.Script, c.Word), c.Expected) << c.Name;
    }
}

// Device 1 answers with a key code and device 2 with a button code, where button a is 301 and b is
// 302. A wait needs a new press: a key or button held since frame 0 answers after it has been
// released and pressed again.
TEST_F(InputCommandsTest, KeyboardAndPadButtons) {
    struct Case {
        const char* Name;
        const char* Script;
        std::int32_t Word;
        std::optional<std::int32_t> Code;
        Outcome Expected;
    };
    // Scan code 0x1E is 30, so A is 130; 0x30 is 48, so B is 148.
    const int a = 100 + ScanA, b = 100 + ScanB;
    // The cases with an asked key or button hold a second one down or leave the asked one up, so
    // the answer has to follow the code in the command.
    const std::vector<Case> cases = {
        {"any key", "1 key A down\n", Device(1), {}, {a, 1}},
        {"Enter is not any key", "1 key Return down\n", Device(1), {}, {0, 1}},
        {"the asked key", "1 key A down\n1 key B down\n", Device(1) | KeyGiven, b, {b, 1}},
        {"the asked key is up", "1 key A down\n", Device(1) | KeyGiven, b, {0, 1}},
        {"a code without bit 12 asks for any key", "1 key A down\n", Device(1), b, {a, 1}},
        {"waiting: a held key does not answer",
         "0 key A down\n3 key B down\n",
         WaitForInput | Device(1),
         {},
         {b, 3}},
        {"waiting: the held key pressed again",
         "0 key A down\n2 key A up\n4 key A down\n",
         WaitForInput | Device(1),
         {},
         {a, 4}},
        {"any pad button", "1 pad 1 button b down\n", Device(2), {}, {302, 1}},
        {"the asked button",
         "1 pad 1 button a down\n1 pad 1 button b down\n",
         Device(2) | KeyGiven,
         302,
         {302, 1}},
        {"waiting: a held button does not answer",
         "0 pad 1 button a down\n2 pad 1 button a up\n"
         "4 pad 1 button a down\n",
         WaitForInput | Device(2),
         {},
         {301, 4}},
        {"waiting for a button", "3 pad 1 button b down\n", WaitForInput | Device(2), {}, {302, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(Ask(c.Script, c.Word, c.Code), c.Expected) << c.Name;

    // The key to test may come from a variable.
    Var(7) = b;
    // V + 7 refers to variable 7. Ask overwrites variable 0 alone, so the 148 stored there is
    // still present when the command reads it.
    EXPECT_EQ(Ask("1 key B down\n", Device(1) | KeyGiven, V + 7), (Outcome{b, 1}));
}

// Items 1 to 4 read the first stick: y, x, direction, distance. Items 5 to 8 do the same for the
// second stick, 9 and 10 are the triggers and 11 is the z axis. Items 0 and 12 lie outside this
// range and answer 0 although every axis is deflected.
TEST_F(InputCommandsTest, SticksAndTriggers) {
    struct Case {
        std::int32_t X, Y, Rx, Ry, Z, Left, Right;
        int Item;
        std::int32_t Expected;
    };
    // Directions are tenths of a degree from 0 to 3599, with positive y at 900; (1000, -1) is just
    // below a full turn and gives 3599. Distances drop the fraction: 46340.95 becomes 46340, and
    // the sum of squares there is 2^31, one more than a signed 32-bit integer holds. Triggers
    // scale 255 to 1000, dropping the fraction toward zero: 128 gives 501, and -1 gives -3.
    const std::vector<Case> cases = {
        {1000, 0, 0, 0, 0, 0, 0, 3, 0},
        {0, 1000, 0, 0, 0, 0, 0, 3, 900},
        {-1000, 0, 0, 0, 0, 0, 0, 3, 1800},
        {0, -1000, 0, 0, 0, 0, 0, 3, 2700},
        {1000, 1000, 0, 0, 0, 0, 0, 3, 450},
        {1000, -1, 0, 0, 0, 0, 0, 3, 3599},
        {0, 0, 0, 0, 0, 0, 0, 3, 0},
        {3, -4, 0, 0, 0, 0, 0, 4, 5},
        {1000, 1000, 0, 0, 0, 0, 0, 4, 1414},
        {-32768, -32768, 0, 0, 0, 0, 0, 4, 46340},
        {12, -34, 0, 0, 0, 0, 0, 1, -34},
        {12, -34, 0, 0, 0, 0, 0, 2, 12},
        {0, 0, 56, -78, 0, 0, 0, 5, -78},
        {0, 0, 56, -78, 0, 0, 0, 6, 56},
        {0, 0, -1000, 0, 0, 0, 0, 7, 1800},
        {0, 0, 6, 8, 0, 0, 0, 8, 10},
        {0, 0, 0, 0, 0, 255, 0, 9, 1000},
        {0, 0, 0, 0, 0, 128, 0, 9, 501},
        {0, 0, 0, 0, 0, -1, 0, 9, -3},
        {0, 0, 0, 0, 0, 0, 64, 10, 250},
        {0, 0, 0, 0, 0, 0, -1, 10, -3},
        {0, 0, 0, 0, -500, 0, 0, 11, -500},
        {100, 100, 100, 100, 100, 100, 100, 0, 0},
        {100, 100, 100, 100, 100, 100, 100, 12, 0},
    };
    // Each case writes all seven values, so nothing from the case before can reach the answer.
    for (const Case& c : cases) {
        Game_InputState& in = g_InputState;
        in.StickX = c.X, in.StickY = c.Y, in.Stick2X = c.Rx, in.Stick2Y = c.Ry, in.ZAxis = c.Z;
        in.LeftTrigger = c.Left, in.RightTrigger = c.Right;
        EXPECT_EQ(AskNow(Device(4, c.Item)), c.Expected)
            << "item " << c.Item << " x " << c.X << " y " << c.Y << " rx " << c.Rx << " ry " << c.Ry;
    }
}

// The same answers through the input poll, from a pad of the test input script at full deflection.
TEST_F(InputCommandsTest, PadAxesAndHatThroughThePoll) {
    struct Case {
        const char* Script;
        std::int32_t Word;
        std::int32_t Expected;
    };
    // The pad's direction buttons are read as the hat, device 5: up and right together give 9 for
    // the eight-way item 2, and down with left gives 4 for the horizontal item 8. A full trigger
    // of 255 reaches 1000, the same scale as in the direct test.
    const std::vector<Case> cases = {
        {"1 pad 1 axis lx 32767\n", Device(4, 3), 0},
        {"1 pad 1 axis lx -32768\n", Device(4, 3), 1800},
        {"1 pad 1 axis ly 32767\n", Device(4, 3), 2700}, // the script's y grows upward
        {"1 pad 1 axis ly -32768\n", Device(4, 3), 900},
        {"1 pad 1 axis rx -32768\n", Device(4, 7), 1800},
        {"1 pad 1 axis rt 255\n", Device(4, 10), 1000},
        {"1 pad 1 axis lt 0\n", Device(4, 9), 0},
        {"1 pad 1 button right down\n", Device(5, 2), 6},
        {"1 pad 1 button up down\n1 pad 1 button right down\n", Device(5, 2), 9},
        {"1 pad 1 button down down\n1 pad 1 button left down\n", Device(5, 8), 4},
        {"1 pad 1 button down down\n", Device(5, 1), 2},
    };
    // Only the value is compared, since none of these words waits and the answer belongs to the
    // first frame.
    for (const Case& c : cases) EXPECT_EQ(Ask(c.Script, c.Word).Value, c.Expected) << c.Script;
    // Waiting for the stick: nothing while it rests, its direction once it moves.
    EXPECT_EQ(Ask("0 pad 1 connect\n4 pad 1 axis lx -32768\n", WaitForInput | Device(4, 3)),
              (Outcome{1800, 4}));
}

TEST_F(InputCommandsTest, HatSwitch) {
    // Answers of items 2 to 8 by hat value.
    struct Row {
        // Hundredths of a degree, clockwise from up: 0 is up, 9000 right, 18000 down, 27000 left.
        // -1 is a centred hat.
        std::int32_t Hat;
        // Index 0 holds the answer of item 2, hence the "item - 2" below. The order is eight-way,
        // up, down, left, right, vertical, horizontal.
        std::array<std::int32_t, 7> Items;
    };
    // A diagonal counts for both of its directions: 4500 gives 9 for the eight-way item, 8 for up
    // and 6 for right. The value 1000 is not a multiple of 45 degrees, so the eight-way item
    // answers 0, while up and vertical still answer 8.
    const std::vector<Row> rows = {
        {-1, {0, 0, 0, 0, 0, 0, 0}},    {0, {8, 8, 0, 0, 0, 8, 0}},     {4500, {9, 8, 0, 0, 6, 8, 6}},
        {9000, {6, 0, 0, 0, 6, 0, 6}},  {13500, {3, 0, 2, 0, 6, 2, 6}}, {18000, {2, 0, 2, 0, 0, 2, 0}},
        {22500, {1, 0, 2, 4, 0, 2, 4}}, {27000, {4, 0, 0, 4, 0, 0, 4}}, {31500, {7, 8, 0, 4, 0, 8, 4}},
        {1000, {0, 8, 0, 0, 0, 8, 0}},
    };
    for (const Row& row : rows) {
        g_InputState.HatRaw = row.Hat;
        for (int item = 2; item <= 8; ++item)
            EXPECT_EQ(AskNow(Device(5, item)), row.Items[static_cast<std::size_t>(item - 2)])
                << "hat " << row.Hat << " item " << item;
        // The items on either side of the valid range answer 0 for every hat position in the
        // table.
        EXPECT_EQ(AskNow(Device(5, 0)), 0);
        EXPECT_EQ(AskNow(Device(5, 9)), 0);
    }
    // Item 1 reads the four-way reduction; a centred hat answers 0 whatever it holds.
    const std::vector<std::pair<std::int32_t, std::int32_t>> fourWay = {
        {0, 8}, {9000, 6}, {18000, 2}, {27000, 4}, {4500, 0}};
    // The raw hat is first set to a diagonal, so that it is not centred and the four-way value
    // alone decides the answer; a four-way value of 4500 is no single direction and gives 0. Then
    // -1 in the raw hat must win over the four-way value, which is left in place.
    for (const auto& [value, answer] : fourWay) {
        g_InputState.HatRaw = 4500;
        g_InputState.HatFourWay = value;
        EXPECT_EQ(AskNow(Device(5, 1)), answer) << value;
        g_InputState.HatRaw = -1;
        EXPECT_EQ(AskNow(Device(5, 1)), 0) << value;
    }
}

// Item 1 is the x position, item 2 the y position and item 3 the id of a touch point. An unknown
// item or a missing point answers -1, so that it differs from a position of 0.
TEST_F(InputCommandsTest, TouchPoints) {
    VaVor::TouchFrame& touch = VaVor::InputState.CurrentTouchFrame;
    // Two points make 0 and 1 the valid indexes; 2, -1 and 99 in the cases test both sides of that
    // range.
    touch.PointCount = 2;
    touch.Points[0].X = 100, touch.Points[0].Y = 1300, touch.Points[0].Id = -7;
    touch.Points[1].X = -20, touch.Points[1].Y = 30, touch.Points[1].Id = 4;
    // With scale 2 on the 640 by 480 screen, x 100 becomes 50 and y 30 becomes 15. The y of 1300
    // is below the screen and is limited to 240, which is 480 / 2; the x of -20 is limited to 0.
    g_WindowScale = 2;
    struct Case {
        int Item;
        std::int32_t Index;
        std::int32_t Expected;
    };
    // The id is given without its sign: -7 is answered as 7, while 4 stays 4.
    const std::vector<Case> cases = {
        {1, 0, 50}, {2, 0, 240}, {3, 0, 7},  {1, 1, 0},   {2, 1, 15},  {3, 1, 4},
        {4, 0, -1}, {0, 0, -1},  {1, 2, -1}, {1, -1, -1}, {2, 99, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AskNow(Device(6, c.Item), c.Index), c.Expected)
            << "item " << c.Item << " point " << c.Index;
    Var(5) = 1;
    // The index is taken from variable 5, which holds 1, so the second point answers with its id
    // 4.
    EXPECT_EQ(AskNow(Device(6, 3), V + 5), 4);

    // Waiting for an absent point stores -1 at once; so does a trigger query without a trigger.
    touch.PointCount = 0;
    EXPECT_EQ(Ask("", WaitForInput | Device(6, 1)), (Outcome{-1, 1}));
    EXPECT_EQ(Ask("", WaitForInput | Device(4, 9)), (Outcome{-3, 1}));
    // A centred hat and a resting stick have the answer 0, which does not end a wait, unlike the
    // -1 and -3 above.
    EXPECT_EQ(Ask("", WaitForInput | Device(5, 2)), (Outcome{Unset, 0}));
    EXPECT_EQ(Ask("", WaitForInput | Device(4, 3)), (Outcome{Unset, 0}));
}

// Nothing is evaluated or stored while a string input is edited or in the frame of a save load.
TEST_F(InputCommandsTest, NothingWhileEditingOrAfterALoad) {
    // Item 2 of device 4 reads this x value, so an evaluation that was not blocked would store 77.
    g_InputState.StickX = 77;
    // Pass 0 blocks by the edited string input, pass 1 by the loaded save, with the other
    // condition clear each time.
    for (int block = 0; block < 2; ++block) {
        g_KeyInputState = block == 0 ? 1 : 0;
        g_SaveLoadedThisFrame = block == 1 ? 1 : 0;
        Var(0) = Unset;
        SetCommonEvent(0, {Cmd({123, V, Device(4, 2)})});
        Game_EventRunner runner;
        StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
        // EvaluateKeyInput is called directly here, so the runner's fields are set by hand:
        // outside a wait the command comes from CurrentCommand.
        runner.KeyWaitFlag = false;
        runner.CurrentCommand = &g_CommonEvents[0].Commands[0];
        EvaluateKeyInput(runner);
        EXPECT_EQ(Var(0), Unset) << block;
        // Waiting, the wait goes on.
        runner.Line = 1;
        runner.KeyWaitFlag = true;
        EvaluateKeyInput(runner);
        EXPECT_EQ(Var(0), Unset) << block;
        EXPECT_TRUE(runner.KeyWaitFlag) << block;
        // With both conditions gone, the same call must answer: it stores 77 and ends the wait.
        g_KeyInputState = 0;
        g_SaveLoadedThisFrame = 0;
        EvaluateKeyInput(runner);
        EXPECT_EQ(Var(0), 77) << block;
        EXPECT_FALSE(runner.KeyWaitFlag) << block;
    }
    // A wait whose command is gone (no line before the current one) ends without storing.
    SetCommonEvent(0, {Cmd({123, V, WaitForInput | Device(4, 2)})});
    Game_EventRunner runner;
    StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
    // The runner is still on its first line, so there is no command to go back to. The stick still
    // holds 77, which shows that the missing command, not a missing answer, keeps the variable
    // untouched.
    runner.KeyWaitFlag = true;
    Var(0) = Unset;
    EvaluateKeyInput(runner);
    EXPECT_FALSE(runner.KeyWaitFlag);
    EXPECT_EQ(Var(0), Unset);
}

TEST_F(InputCommandsTest, MouseFromSimulatedInput) {
    struct Case {
        const char* Name;
        std::vector<std::int32_t> Simulation; // command 125
        std::int32_t Word;
        std::int32_t Expected;
    };
    // Bits 28 and up of command 125 choose the mode, and 2 is the mouse. In the low bits 0x01,
    // 0x02 and 0x04 are the left, right and middle buttons, 0x08 a cursor position and 0x10 the
    // wheel.
    const std::int32_t mouse = 2 << 28;
    // The question has its own bits: 0x10 left, 0x20 right, 0x40 middle, answered by 20, 21 and
    // 22. 0x50 thus leaves out the right button, and its press gives 0.
    const std::vector<Case> cases = {
        {"left", {125, mouse | 0x01}, Device(3) | 0x70, 20},
        {"right", {125, mouse | 0x02}, Device(3) | 0x70, 21},
        {"middle", {125, mouse | 0x04}, Device(3) | 0x70, 22},
        {"right not asked", {125, mouse | 0x02}, Device(3) | 0x50, 0},
        {"left and right: left first", {125, mouse | 0x03}, Device(3) | 0x30, 20},
        {"waiting: a new press", {125, mouse | 0x04}, WaitForInput | Device(3) | 0x40, 22},
        {"cursor x", {125, mouse | 0x08, 30, 40}, Device(3, 1), 30},
        {"cursor y", {125, mouse | 0x08, 30, V + 9}, Device(3, 2), 45},
        {"wheel", {125, mouse | 0x10, -3}, Device(3, 3), -3},
        {"item 4", {125, mouse | 0x10, -3}, Device(3, 4), 0},
    };
    for (const Case& c : cases) {
        Var(9) = 45;
        // An empty script presses nothing, so a button seen in the answer comes from the
        // simulation.
        ScopedInputScript input("");
        Start();
        EventCommand simulation;
        simulation.Ints = c.Simulation;
        Run({simulation});
        // Command 125 only leaves its input pending; the next poll carries it into the input state
        // and clears the mark.
        EXPECT_EQ(g_InputState.SimPending, 1) << c.Name;
        Poll();
        EXPECT_EQ(g_InputState.SimPending, 0) << c.Name;
        // The question is run after the poll, when the simulated values are in the input state. A
        // simulated button is a new press at that moment, so it also answers a waiting command.
        SetCommonEvent(0, {Cmd({123, V, c.Word})});
        Var(0) = Unset;
        Game_EventRunner runner;
        StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
        Step(runner);
        EXPECT_FALSE(runner.KeyWaitFlag) << c.Name;
        EXPECT_EQ(Var(0), c.Expected) << c.Name;
        ClearDevices();
    }
}

// Command 125: the next poll sees the simulated keys, the poll after it no longer does.
TEST_F(InputCommandsTest, SimulatedInputLastsOnePoll) {
    struct Case {
        const char* Name;
        std::vector<std::vector<std::int32_t>> Commands;
        std::function<bool(const Game_InputState&)> Seen;
    };
    // Codes start at 100, so 130 is entry 30 of Keys.
    Var(3) = 130;
    // In mode 0 the bits are 0x01 confirm, 0x02 cancel, 0x04 sub, 0x10 down, 0x20 left, 0x40 right
    // and 0x80 up. In mode 1 the second integer is a key code limited to 100 to 355 before 100 is
    // taken off, so 50 lands in Keys[0] and 400 in Keys[255].
    const std::vector<Case> cases = {
        {"confirm", {{125, 0x01}}, [](const Game_InputState& in) { return in.Decide && in.DecidePressed; }},
        {"cancel and sub", {{125, 0x06}}, [](const Game_InputState& in) { return in.Cancel && in.Sub; }},
        {"down and left",
         {{125, 0x30}},
         [](const Game_InputState& in) { return in.Down && in.Left && !in.Up && !in.Right; }},
        {"right and up", {{125, 0xC0}}, [](const Game_InputState& in) { return in.Right && in.Up; }},
        {"bit 3 is nothing",
         {{125, 0x08}},
         [](const Game_InputState& in) { return !in.Decide && !in.Cancel && !in.Sub && !in.Down; }},
        {"two commands add up",
         {{125, 0x01}, {125, 0x80}},
         [](const Game_InputState& in) { return in.Decide && in.Up; }},
        {"key code 50 is 100",
         {{125, 1 << 28, 50}},
         [](const Game_InputState& in) { return in.Keys[0] == 1; }},
        {"key code 400 is 355",
         {{125, 1 << 28, 400}},
         [](const Game_InputState& in) { return in.Keys[255] == 1; }},
        {"key code from a variable",
         {{125, 1 << 28, V + 3}},
         [](const Game_InputState& in) { return in.Keys[30] == 1 && in.Decide == 0; }},
        {"mode 3 is nothing",
         {{125, (3 << 28) | 0x01}},
         [](const Game_InputState& in) { return !in.Decide; }},
    };
    for (const Case& c : cases) {
        ScopedInputScript input("");
        Start();
        std::vector<EventCommand> list;
        for (const auto& ints : c.Commands) {
            EventCommand command;
            command.Ints = ints;
            list.push_back(command);
        }
        // All commands of a case run before a single poll, which is what lets the confirm of the
        // first and the up of the second be seen together.
        Run(list);
        Poll();
        EXPECT_TRUE(c.Seen(g_InputState)) << c.Name;
        Poll();
        const Game_InputState& in = g_InputState;
        // After the second poll no basic key may be left, and the check below covers the three
        // Keys entries that the cases use.
        EXPECT_EQ(in.Decide + in.Cancel + in.Sub + in.Up + in.Down + in.Left + in.Right, 0) << c.Name;
        EXPECT_EQ(in.Keys[0] + in.Keys[30] + in.Keys[255], 0) << c.Name;
        ClearDevices();
    }

    // The cursor is simulated for one poll; the real position comes back after it.
    ScopedInputScript input("");
    Start();
    // A first poll reads the real cursor position, which is needed to check that it returns later.
    Poll();
    const std::int32_t realX = g_InputState.MouseX, realY = g_InputState.MouseY;
    // The offsets differ, 11 for x and 12 for y, so swapped coordinates would be noticed.
    Run({Cmd({125, (2 << 28) | 0x08, realX + 11, realY + 12})});
    Poll();
    EXPECT_EQ(g_InputState.MouseX, realX + 11);
    EXPECT_EQ(g_InputState.MouseY, realY + 12);
    Poll();
    EXPECT_EQ(g_InputState.MouseX, realX);
    EXPECT_EQ(g_InputState.MouseY, realY);
}

TEST_F(InputCommandsTest, InputPermissions) {
    struct Case {
        const char* Name;
        std::vector<std::int32_t> Command; // command 126
        std::function<bool(const Game_InputState&)> Holds;
    };
    // True when every entry of the key table has the given value, so a single key left over is
    // found.
    auto allKeys = [](const Game_InputState& in, int value) {
        for (std::uint8_t enabled : in.KeyEnabled)
            if (enabled != value) return false;
        return true;
    };
    const std::int32_t devices = 1 << 28;
    // A literal -1 in the command means the whole keyboard, but a -1 read from a variable is
    // limited to code 100 and affects that key alone.
    Var(4) = -1;
    // In mode 0, bit 8 alone blocks the keys for the player's movement and keeps them as input;
    // bit 9, with or without bit 8, switches off both. In mode 1 the low bits pick the keyboard
    // (0), mouse (1), pad (2) or all of them (3).
    const std::vector<Case> cases = {
        {"down kept as input but not for the player",
         {126, 0x100 | 0x10},
         [](const Game_InputState& in) { return in.DownEnabled && !in.MoveDownEnabled && in.MoveUpEnabled; }},
        {"confirm and up off",
         {126, 0x200 | 0x81},
         [](const Game_InputState& in) {
             return !in.DecideEnabled && !in.MoveDecideEnabled && !in.UpEnabled && !in.MoveUpEnabled &&
                    in.CancelEnabled;
         }},
        {"bits 8 and 9: off",
         {126, 0x300 | 0x06},
         [](const Game_InputState& in) { return !in.CancelEnabled && !in.SubEnabled && !in.MoveSubEnabled; }},
        {"left and right",
         {126, 0x100 | 0x60},
         [](const Game_InputState& in) {
             return !in.MoveLeftEnabled && !in.MoveRightEnabled && in.LeftEnabled;
         }},
        {"bit 3 is no key",
         {126, 0x200 | 0x08},
         [&](const Game_InputState& in) { return in.DecideEnabled && in.DownEnabled && allKeys(in, 1); }},
        {"whole keyboard off",
         {126, devices | 0x100, -1},
         [&](const Game_InputState& in) { return allKeys(in, 0) && in.MouseEnabled && in.PadEnabled; }},
        {"one key off, limited to 100",
         {126, devices | 0x100, 50},
         [](const Game_InputState& in) { return in.KeyEnabled[0] == 0 && in.KeyEnabled[1] == 1; }},
        {"a variable holding -1 names key 100",
         {126, devices | 0x100, V + 4},
         [](const Game_InputState& in) { return in.KeyEnabled[0] == 0 && in.KeyEnabled[1] == 1; }},
        {"key 355",
         {126, devices | 0x100, 355},
         [](const Game_InputState& in) { return in.KeyEnabled[255] == 0; }},
        {"mouse off",
         {126, devices | 0x101},
         [](const Game_InputState& in) { return !in.MouseEnabled && in.PadEnabled; }},
        {"pad off",
         {126, devices | 0x102},
         [](const Game_InputState& in) { return in.MouseEnabled && !in.PadEnabled; }},
        {"all devices off",
         {126, devices | 0x103},
         [&](const Game_InputState& in) { return allKeys(in, 0) && !in.MouseEnabled && !in.PadEnabled; }},
        {"kind 4 is nothing",
         {126, devices | 0x104},
         [&](const Game_InputState& in) { return allKeys(in, 1) && in.MouseEnabled && in.PadEnabled; }},
        {"mode 2 is nothing",
         {126, (2 << 28) | 0x300 | 0xFF},
         [&](const Game_InputState& in) { return in.DecideEnabled && allKeys(in, 1) && in.MouseEnabled; }},
    };
    for (const Case& c : cases) {
        // Switches everything on again, so that a case sees the effect of its own command alone.
        ResetInputState();
        EventCommand command;
        command.Ints = c.Command;
        Run({command});
        EXPECT_TRUE(c.Holds(g_InputState)) << c.Name;
    }

    // A later command with bit 8 clear switches them on again.
    Run({Cmd({126, devices | 0x103}), Cmd({126, 0x300 | 0xF7}), Cmd({126, devices | 0x003}),
         Cmd({126, 0xF7})});
    const Game_InputState& in = g_InputState;
    EXPECT_TRUE(allKeys(in, 1) && in.MouseEnabled && in.PadEnabled);
    // The flags are 0 or 1, so a sum of 7 means that all seven are on.
    EXPECT_EQ(in.DecideEnabled + in.CancelEnabled + in.SubEnabled + in.UpEnabled + in.DownEnabled +
                  in.LeftEnabled + in.RightEnabled,
              7);
    EXPECT_EQ(in.MoveDecideEnabled + in.MoveCancelEnabled + in.MoveSubEnabled + in.MoveUpEnabled +
                  in.MoveDownEnabled + in.MoveLeftEnabled + in.MoveRightEnabled,
              7);
}

// Permissions seen through the key input: a key kept for input still answers command 123, a
// switched-off key or keyboard does not.
TEST_F(InputCommandsTest, PermissionsReachTheKeyInput) {
    struct Case {
        const char* Name;
        std::vector<std::int32_t> Permission;
        const char* Script;
        std::int32_t Word;
        std::int32_t Expected;
    };
    // 0x110 blocks down for movement only, so the question still gets its 2, while 0x210 gives 0.
    // In the case with one key off, A and B are both down but A is disabled, so any-key input
    // answers 148 for B.
    const std::vector<Case> cases = {
        {"down kept for input", {126, 0x110}, "1 key Down down\n", Device(0, 4), 2},
        {"down off", {126, 0x210}, "1 key Down down\n", Device(0, 4), 0},
        {"confirm off", {126, 0x201}, "1 key Z down\n", Device(0) | 0x10, 0},
        {"keyboard off", {126, (1 << 28) | 0x100, -1}, "1 key A down\n", Device(1), 0},
        {"one key off",
         {126, (1 << 28) | 0x100, 100 + ScanA},
         "1 key A down\n1 key B down\n",
         Device(1),
         100 + ScanB},
        {"pad off", {126, (1 << 28) | 0x102}, "1 pad 1 button a down\n", Device(2), 0},
    };
    for (const Case& c : cases) {
        EventCommand permission;
        permission.Ints = c.Permission;
        // The permission is handed over as a command to run before the first poll. Ask runs it
        // after its own reset, which would otherwise cancel it.
        EXPECT_EQ(Ask(c.Script, c.Word, {}, {permission}).Value, c.Expected) << c.Name;
    }
}

// A simulated confirm or cancel (or the pad's buttons) ends an open string input; the keyboard's
// own Enter and Escape go to the key input itself.
TEST_F(InputCommandsTest, SimulatedConfirmAndCancelEndAStringInput) {
    struct Case {
        const char* Name;
        std::int32_t Simulated; // command 125, mode 0
        std::int32_t CancelAllowed;
        // The text expected in string 0, or a null pointer when the input must stay open.
        const char* Expected;
    };
    const std::vector<Case> cases = {
        {"confirm keeps the typed text", 0x01, 1, "typed"},
        {"cancel drops the typed text", 0x02, 1, ""},
        {"cancel refused: the input goes on", 0x02, 0, nullptr},
    };
    for (const Case& c : cases) {
        g_BasicGameInfo.Value(ValueGameDataVersion) = 300;
        // A start text that differs from all results: the empty string after a cancel is then
        // something that was stored, not a string left alone.
        Str(0) = "before";
        // String operation 122, source 3 (keyboard), cancel allowed by bit 12; then the simulation.
        SetCommonEvent(0, {Cmd({122, S, 3 | (c.CancelAllowed << 12), 10})});
        Game_EventRunner runner;
        StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
        ScopedInputScript input("");
        Start();
        Poll();
        Step(runner);
        // An assertion rather than an expectation, because the steps below work on this handle.
        ASSERT_NE(runner.StringInputHandle, 0) << c.Name;
        EXPECT_EQ(g_KeyInputState, 1) << c.Name;
        // The text is put straight into the open input, so no typed keys have to go through the
        // script.
        VaVor::SetKeyInputText("typed", runner.StringInputHandle);
        // The simulation runs on a runner of its own, while the runner above stays on its string
        // command. The poll then turns it into a key press, and the next step lets the waiting
        // runner see it.
        Run({Cmd({125, c.Simulated})});
        Poll();
        Step(runner);
        if (c.Expected == nullptr) {
            EXPECT_NE(runner.StringInputHandle, 0) << c.Name;
            // The refused cancel leaves the input open, so the test closes it before the runner
            // and the script go away.
            CancelStringInput(runner);
        } else {
            EXPECT_EQ(runner.StringInputHandle, 0) << c.Name;
            EXPECT_EQ(Str(0), c.Expected) << c.Name;
            // The state tells how the input ended: 0 after a confirm, -1 after a cancel.
            EXPECT_EQ(g_KeyInputState, c.Simulated == 0x01 ? 0 : -1) << c.Name;
        }
        g_StringInputActive = 0;
        ClearDevices();
    }
}

// A string input whose runner is reset (F12, the return to the title) or goes away (a map event's
// page change, the end of a parallel runner) is closed with it: key input evaluation runs again.
TEST_F(InputCommandsTest, ResetOrDestroyedRunnersCloseTheirStringInput) {
    for (const bool destroy : {false, true}) {
        g_BasicGameInfo.Value(ValueGameDataVersion) = 300;
        SetCommonEvent(0, {Cmd({122, S, 3, 10})});
        // Held by pointer so that the second pass can destroy the runner in the middle of its
        // string input.
        auto runner = std::make_unique<Game_EventRunner>();
        StartEventRunner(*runner, g_CommonEvents[0].Commands, -1, 0);
        ScopedInputScript input("");
        Start();
        Poll();
        Step(*runner);
        // Kept apart from the runner, which no longer exists in the second pass when the handle is
        // checked.
        const int handle = runner->StringInputHandle;
        ASSERT_NE(handle, 0) << destroy;
        ASSERT_EQ(g_KeyInputState, 1) << destroy;
        // A copy does not take the input over: dropping it leaves the input open.
        { Game_EventRunner copy(*runner); }
        EXPECT_EQ(g_KeyInputState, 1) << destroy;
        if (destroy)
            runner.reset();
        else
            ResetEventRunner(*runner, 1);
        // Both ways of ending leave -1, the same state as a cancelled input, and no longer the 1
        // that blocks command 123.
        EXPECT_EQ(g_KeyInputState, -1) << destroy;
        EXPECT_EQ(g_StringInputActive, 0) << destroy;
        // Deleting a handle that is already closed fails with -1, so this call shows that the
        // runner released it.
        EXPECT_EQ(VaVor::DeleteKeyInputHandle(handle), -1) << "the handle is closed";
        // The pointer is empty after the destroying pass; only a reset runner still has a handle
        // field to check.
        if (runner) {
            EXPECT_EQ(runner->StringInputHandle, 0);
        }
        ClearDevices();
    }
}

} // namespace
