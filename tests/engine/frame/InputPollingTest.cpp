/*
 * Drives the input polling with scripted key, pad and mouse events and checks what each poll
 * leaves in the shared record g_InputState. A typical test builds a script, calls Start, then
 * calls Poll once per script frame and compares fields; table tests repeat this per case and call
 * Clear before the next one. Enables, simulated input, repeat waits and the frame step are globals
 * that a test sets before the poll they should affect. The replay tests feed the same polling from
 * g_ReplayRecorder instead of the devices. The key configuration, key name and pad query tests
 * call their functions directly and need no polling.
 */
#include "frame/InputPolling.h"

#include "data/DataErrorReport.h"
#include "data/InputReplay.h"
#include "frame/PlayerStartup.h"
#include "translation/MessageTranslation.h"
#include "world/KeyConfiguration.h"
#include "world/SystemState.h"

#include "../../Library/Main/InputTestSupport.h"
#include "../../platform/input/InputScriptSupport.h"
#include "InputSettingsTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using VaVorTest::ScopedInputScript;

// First lines of the reports raised since the last clear. Tests that count reports per case have
// to clear it themselves between cases.
std::vector<std::string> g_Reports;

// Stands in for the report handler during a test, so its parameters must match
// g_DataReports.Report. It keeps the first text line and drops the number and the other two lines,
// so tests can compare only that first line.
void RecordReport(int, const std::string& line1, const std::string&, const std::string&) {
    g_Reports.push_back(line1);
}

// An active window, a 640 x 480 screen at frame step 1, the built-in key configuration, a
// record at rest and no replay. Input comes from the test input script.
class InputPollingTest : public VaVorTest::InputTest {
protected:
    // Saves each global that TearDown restores before overwriting it. The system state is copied
    // before the key settings are applied, because tests later change repeat waits, key slots and
    // the hat option in place.
    void SetUp() override {
        InputTest::SetUp();
        savedReporter_ = g_DataReports.Report;
        g_DataReports.Report = RecordReport;
        savedLanguage_ = g_UiLanguage.load();
        g_UiLanguage = 0;
        g_Reports.clear();
        g_FrameTicks = 1;
        g_ScreenWidth = 640;
        g_ScreenHeight = 480;
        g_WindowScale = 1;
        g_TestPlay = 0;
        savedState_ = g_SystemState;
        UseNewGameKeySettings();
        g_ReplayPlayback = 0;
        g_ReplayEnded = 0;
        g_ReplayRecorder = Game_ReplayRecorder{};
        g_InputState = Game_InputState{};
        // Rest is not all zeros: the enables are 1, the simulated mouse values are
        // SimulatedNotGiven and the hat values are -1. The reset therefore follows the plain
        // initialisation.
        ResetInputState();
    }
    // Undoes SetUp and leaves the base class teardown for last. Playback is switched off before
    // the recorder it reads from is destroyed.
    void TearDown() override {
        g_SystemState = savedState_;
        g_ReplayPlayback = 0;
        g_ReplayEnded = 0;
        DestroyReplayRecorder(g_ReplayRecorder);
        g_TestPlay = 0;
        g_DataReports.Report = savedReporter_;
        g_UiLanguage = savedLanguage_;
        InputTest::TearDown();
    }
    static void Start() { StartPolledInput(); }
    // Moves one script frame on and polls it, so the first call after Start sees the events
    // scripted for frame 1.
    static void Poll() { PollNextInputFrame(); }

private:
    // Takes its type from the table's member, so it follows any change to the handler's signature.
    decltype(DataReportTable::Report) savedReporter_ = nullptr;
    std::int32_t savedLanguage_ = 0;
    Game_SystemState savedState_{Game_SystemState::NoReset{}};
};

// Directions are numbered like a numeric pad: 8 up, 2 down, 4 left, 6 right, with 7 and 3 as
// diagonals. With Up held, pressing Down gives 2, and releasing Down falls back to 8 because Up is
// still down.
TEST_F(InputPollingTest, DirectionChoicesFollowTheLaterPressedKey) {
    struct Step {
        // DirectionPressed is nonzero only on a poll where a direction key goes down, and it
        // carries the four-way choice: Left joining Up gives 7, 4, 4. A release that changes the
        // direction leaves it 0.
        int Direction8, Direction4, DirectionPressed;
    };
    struct Case {
        const char* Name;
        const char* Script;
        std::vector<Step> Polls; // polls of frames 1, 2, ...
    };
    // The two "together" cases fix the ties for keys pressed on the same frame: right beats down
    // in the four-way value, and down beats up in both values.
    const std::vector<Case> cases = {
        {"up, then down, then down released",
         "1 key Up down\n2 key Down down\n3 key Down up\n4 key Up up\n",
         {{8, 8, 8}, {2, 2, 2}, {8, 8, 0}, {0, 0, 0}}},
        {"up and left", "1 key Up down\n2 key Left down\n3 key Left up\n", {{8, 8, 8}, {7, 4, 4}, {8, 8, 0}}},
        {"left and up", "1 key Left down\n2 key Up down\n3 key Up up\n", {{4, 4, 4}, {7, 8, 8}, {4, 4, 0}}},
        {"down and right together", "1 key Down down\n1 key Right down\n", {{3, 6, 6}, {3, 6, 0}}},
        {"up and down together", "1 key Up down\n1 key Down down\n", {{2, 2, 2}, {2, 2, 0}}},
        {"numeric pad",
         "1 key Keypad 8 down\n2 key Keypad 6 down\n2 key Keypad 8 up\n",
         {{8, 8, 8}, {6, 6, 6}}},
    };
    for (const Case& c : cases) {
        ScopedInputScript script(c.Script);
        Start();
        for (std::size_t i = 0; i < c.Polls.size(); ++i) {
            Poll();
            EXPECT_EQ(g_InputState.Direction8, c.Polls[i].Direction8) << c.Name << ", poll " << i + 1;
            EXPECT_EQ(g_InputState.Direction4, c.Polls[i].Direction4) << c.Name << ", poll " << i + 1;
            EXPECT_EQ(g_InputState.DirectionPressed, c.Polls[i].DirectionPressed)
                << c.Name << ", poll " << i + 1;
        }
        Clear();
    }
}

// Holds Up and Z for 40 polls and lists the polls on which each repeats. The direction fires on
// the press itself, then after the first wait, then at the next wait. The decide pulse leaves out
// the press unless the waits are 0.
TEST_F(InputPollingTest, KeyRepeatByWaitsAndFrameStep) {
    struct Case {
        int FrameTicks;
        int FirstWait, NextWait;
        std::vector<int> DirectionRepeats; // polls after the first one of the press
        std::vector<int> DecidePulses;     // polls after the first one of the press
    };
    // Waits are divided by the frame step and rounded down. At step 2, 16 becomes 8 and 5 becomes
    // 2, so the direction repeats at polls 0, 8, 10, 12. Decide counts the press as hold 1, so its
    // pulses come one poll earlier: 7, 9, 11. Waits of 0 repeat on every poll.
    const std::vector<Case> cases = {
        {1, 16, 5, {0, 16, 21, 26, 31, 36}, {15, 20, 25, 30, 35}},
        {2,
         16,
         5,
         {0, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38},
         {7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39}},
        {1,
         0,
         0,
         {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
          20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39},
         {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
          20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}},
    };
    for (const Case& c : cases) {
        g_FrameTicks = c.FrameTicks;
        g_SystemState.KeyRepeatFirstWait = c.FirstWait;
        g_SystemState.KeyRepeatNextWait = c.NextWait;
        // Neither key is released in the script, so one unbroken hold covers all the polls of a
        // case.
        ScopedInputScript script("1 key Up down\n1 key Z down\n");
        Start();
        std::vector<int> repeats, pulses;
        for (int i = 0; i < 40; ++i) {
            Poll();
            const Game_InputState& in = g_InputState;
            if (in.Direction4Repeat == 8) repeats.push_back(i);
            EXPECT_EQ(in.Direction8Repeat, in.Direction4Repeat) << "poll " << i;
            EXPECT_EQ(in.VerticalRepeat, in.Direction4Repeat) << "poll " << i;
            if (in.DecideRepeatPulse) pulses.push_back(i);
            // The hold counter counts polls, not frame steps: it rises by 1 even when the frame
            // step is 2.
            EXPECT_EQ(in.DecideHoldFrames, i + 1);
        }
        EXPECT_EQ(repeats, c.DirectionRepeats) << "frame step " << c.FrameTicks;
        EXPECT_EQ(pulses, c.DecidePulses) << "frame step " << c.FrameTicks;
        Clear();
    }
}

// Z, X and C are the configured keys for decide, cancel and sub; the others reach the same buttons
// without being in the configuration. A is a key bound to none of them and shows that an arbitrary
// key does not trigger a button.
TEST_F(InputPollingTest, ButtonsFromConfiguredAndFixedKeys) {
    struct Case {
        const char* Key;
        int Decide, Cancel, Sub;
    };
    const std::vector<Case> cases = {
        {"Z", 1, 0, 0},        {"Return", 1, 0, 0}, {"Space", 1, 0, 0},      {"Keypad Enter", 1, 0, 0},
        {"X", 0, 1, 0},        {"Escape", 0, 1, 0}, {"Backspace", 0, 1, 0},  {"Insert", 0, 1, 0},
        {"Keypad 0", 0, 1, 0}, {"C", 0, 0, 1},      {"Left Shift", 0, 0, 1}, {"Right Shift", 0, 0, 1},
        {"A", 0, 0, 0},
    };
    for (const Case& c : cases) {
        ScopedInputScript script(std::string("1 key ") + c.Key + " down\n");
        Start();
        Poll();
        EXPECT_EQ(g_InputState.Decide, c.Decide) << c.Key;
        EXPECT_EQ(g_InputState.Cancel, c.Cancel) << c.Key;
        EXPECT_EQ(g_InputState.Sub, c.Sub) << c.Key;
        EXPECT_EQ(g_InputState.DecidePressed, c.Decide) << c.Key;
        EXPECT_EQ(g_InputState.LiveDecide, c.Decide) << c.Key;
        // The key is still down, so the button stays 1, but the pressed flag marks only the poll
        // on which it went down.
        Poll();
        EXPECT_EQ(g_InputState.Decide, c.Decide) << c.Key;
        EXPECT_EQ(g_InputState.DecidePressed, 0) << c.Key;
        Clear();
    }
}

// Enables filter the real keys and last until changed, while simulated presses bypass the enables
// and last one poll. That is why a disabled but simulated Z gives decide 1 on the first poll and 0
// on the second.
TEST_F(InputPollingTest, EnablesAndSimulatedPresses) {
    struct Case {
        const char* Name;
        const char* Script;
        std::function<void()> Prepare; // before the first poll of frame 1
        int Decide, Up;                // on that poll
        int DecideNext, UpNext;        // on the poll after it (simulated presses last one poll)
    };
    auto& in = g_InputState;
    // KeyEnabled and SimKeys are indexed by scan code: 0x2C is Z and 0xC8 is the up arrow.
    // DecideEnabled works a level higher and silences the whole button, so Return is blocked along
    // with Z.
    const std::vector<Case> cases = {
        {"plain Z and Up", "1 key Z down\n1 key Up down\n", [] {}, 1, 1, 1, 1},
        {"disabled keys read as up", "1 key Z down\n1 key Up down\n",
         [&] { in.KeyEnabled[0x2C] = in.KeyEnabled[0xC8] = 0; }, 0, 0, 0, 0},
        {"a disabled key still counts when simulated", "1 key Z down\n",
         [&] { in.KeyEnabled[0x2C] = 0, in.SimKeys[0x2C] = 1; }, 1, 0, 0, 0},
        {"decide disabled", "1 key Z down\n1 key Return down\n", [&] { in.DecideEnabled = 0; }, 0, 0, 0, 0},
        {"simulated decide lasts one poll", "", [&] { in.SimDecide = 1; }, 1, 0, 0, 0},
        {"simulated decide while disabled", "", [&] { in.DecideEnabled = 0, in.SimDecide = 1; }, 1, 0, 0, 0},
        {"up disabled", "1 key Up down\n", [&] { in.UpEnabled = 0; }, 0, 0, 0, 0},
        {"simulated up", "", [&] { in.SimUp = 1; }, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        ScopedInputScript script(c.Script);
        Start();
        // The reset has to come before Prepare, since it would put back the enables and simulated
        // presses that Prepare sets.
        ResetInputState();
        c.Prepare();
        Poll();
        EXPECT_EQ(in.Decide, c.Decide) << c.Name;
        EXPECT_EQ(in.Up, c.Up) << c.Name;
        // The poll consumes simulated input by clearing it, so a caller has to set it again for
        // each poll that should see it.
        EXPECT_EQ(in.SimDecide + in.SimUp + in.SimKeys[0x2C], 0) << c.Name;
        Poll();
        EXPECT_EQ(in.Decide, c.DecideNext) << c.Name;
        EXPECT_EQ(in.Up, c.UpNext) << c.Name;
        ResetInputState();
        Clear();
    }
}

TEST_F(InputPollingTest, FunctionAndModifierKeyEdges) {
    ScopedInputScript script(
        "1 key F10 down\n1 key Left Ctrl down\n1 key F12 down\n3 key F10 up\n3 key Left Ctrl up\n");
    Start();
    const Game_InputState& in = g_InputState;
    Poll();
    // The sum of 2 means held and pressed are both set while released is not. The edge flags last
    // one poll; the held flag stays until the key goes up.
    EXPECT_EQ(in.F10Held + in.F10Pressed + in.F10Released, 2);
    EXPECT_EQ(in.F12Held + in.F12Pressed, 2);
    EXPECT_EQ(in.CtrlHeld + in.CtrlPressed, 2);
    Poll();
    EXPECT_EQ(in.F10Held, 1);
    EXPECT_EQ(in.F10Pressed + in.F10Released + in.CtrlPressed + in.F12Pressed, 0);
    Poll();
    EXPECT_EQ(in.F10Held + in.F10Pressed, 0);
    EXPECT_EQ(in.F10Released, 1);
    EXPECT_EQ(in.CtrlHeld, 0);
    EXPECT_EQ(in.F12Held, 1);
    Poll();
    EXPECT_EQ(in.F10Released, 0);
}

// Keyboard codes are 100 plus the scan code, so 100 to 355 covers scans 0 to 255. Assigning a code
// that another slot already uses swaps the two: giving 145 to decide turns 144, 145, 146 into 145,
// 144, 146. An out-of-range code changes nothing and is reported only in test play.
TEST_F(InputPollingTest, KeyConfigurationSwapsAndRanges) {
    struct Case {
        const char* Name;
        int Code, Slot, Keyboard, TestPlay;
        std::array<int, 3> Keys;    // codes read back by GetKeyConfig, keyboard
        std::array<int, 3> Buttons; // codes read back by GetKeyConfig, pad
        bool Reported;
    };
    // Pad codes 301 to 320 are accepted, but not each one reads back as given: 318 becomes 307,
    // 319 becomes 310, and 316 and 320 read back as 0. A maintainer must not assume that
    // GetKeyConfig returns what SetKeyConfig was passed.
    const std::vector<Case> cases = {
        {"cancel's key to decide swaps", 145, 0, 1, 0, {145, 144, 146}, {301, 302, 303}, false},
        {"a free key", 130, 2, 1, 0, {144, 145, 130}, {301, 302, 303}, false},
        {"highest key", 355, 1, 1, 0, {144, 355, 146}, {301, 302, 303}, false},
        {"key below the range", 99, 0, 1, 1, {144, 145, 146}, {301, 302, 303}, true},
        {"key above the range, not test play", 356, 0, 1, 0, {144, 145, 146}, {301, 302, 303}, false},
        {"sub's button to cancel swaps", 303, 1, 0, 0, {144, 145, 146}, {301, 303, 302}, false},
        {"button 15", 315, 0, 0, 0, {144, 145, 146}, {315, 302, 303}, false},
        {"code 316 reads back as 0", 316, 0, 0, 0, {144, 145, 146}, {0, 302, 303}, false},
        {"code 318 is button 7", 318, 0, 0, 0, {144, 145, 146}, {307, 302, 303}, false},
        {"code 319 is button 10", 319, 0, 0, 0, {144, 145, 146}, {310, 302, 303}, false},
        {"code 320 reads back as 0", 320, 0, 0, 0, {144, 145, 146}, {0, 302, 303}, false},
        {"button 300 is out of range", 300, 0, 0, 1, {144, 145, 146}, {301, 302, 303}, true},
        {"a keyboard code for the pad", 144, 0, 0, 1, {144, 145, 146}, {301, 302, 303}, true},
        {"slot out of range", 150, 3, 1, 0, {144, 145, 146}, {301, 302, 303}, false},
    };
    for (const Case& c : cases) {
        // A fresh local state per case starts from the built-in codes, so changes do not build up
        // from case to case.
        Game_SystemState state{Game_SystemState::NoReset{}};
        g_TestPlay = c.TestPlay;
        g_Reports.clear();
        SetKeyConfig(c.Code, c.Slot, c.Keyboard, &state);
        for (int slot = 0; slot < 3; ++slot) {
            EXPECT_EQ(GetKeyConfig(slot, 1, &state), c.Keys[slot]) << c.Name << ", slot " << slot;
            EXPECT_EQ(GetKeyConfig(slot, 0, &state), c.Buttons[slot]) << c.Name << ", slot " << slot;
        }
        EXPECT_EQ(g_Reports.size(), c.Reported ? 1u : 0u) << c.Name;
        // With an explicit state pointer the global configuration must stay untouched.
        EXPECT_EQ(g_SystemState.InputKeys, (std::array<std::int32_t, 3>{144, 145, 146})) << c.Name;
    }
    g_TestPlay = 1;
    g_Reports.clear();
    // One value below the keyboard range and one just above the pad range, each giving the message
    // for its own device.
    SetKeyConfig(50, 0, 1);
    SetKeyConfig(321, 0, 0);
    EXPECT_EQ(g_Reports,
              (std::vector<std::string>{"ERROR:キー設定(キーボード)で範囲外(100～355外)の値を与えました",
                                        "ERROR:キー設定(パッド)で範囲外(301～308外)の値を与えました"}));
    // Only slots 0 to 2 exist; reading any of these others gives 0 instead of indexing outside the
    // array.
    EXPECT_EQ(GetKeyConfig(3, 1), 0);
    EXPECT_EQ(GetKeyConfig(-1, 0), 0);
}

// Shows that polling reads the changed configuration. After the swap C acts as decide, and on the
// second poll Z acts as sub.
TEST_F(InputPollingTest, ConfiguredKeysDriveTheButtons) {
    // C for decide swaps Z to sub.
    SetKeyConfig(146, KeySlotDecide, 1);
    ScopedInputScript script("1 key C down\n2 key C up\n2 key Z down\n");
    Start();
    Poll();
    EXPECT_EQ(g_InputState.Decide, 1);
    EXPECT_EQ(g_InputState.Sub, 0);
    Poll();
    EXPECT_EQ(g_InputState.Decide, 0);
    EXPECT_EQ(g_InputState.Sub, 1);
}

TEST_F(InputPollingTest, KeyNames) {
    struct Case {
        int Scan;
        const char* Japanese;
        const char* English;
    };
    const std::vector<Case> cases = {
        {2, "1", "1"},
        {10, "9", "9"},
        {0x0B, "0", "0"},
        {0x2C, "Z", "Z"},
        {0x1D, "左Ctrl", "Left Ctrl"},
        {0x36, "右Shift", "Right Shift"},
        {0xC8, "↑", "↑"},
        {0x2B, "\\", "\\"},
        {0x27, ";", ";"},
        {0x9C, "Num Enter", "Num Enter"},
        {0xD3, "DEL", "DEL"},
        {0, "???", "???"},
        {0x54, "???", "???"},
        {1000, "???", "???"},
        {-5, "???", "???"},
    };
    for (const Case& c : cases) {
        g_UiLanguage = 0;
        EXPECT_EQ(KeyName(c.Scan), c.Japanese) << c.Scan;
        g_UiLanguage = 1;
        EXPECT_EQ(KeyName(c.Scan), c.English) << c.Scan;
    }
    g_UiLanguage = 0;
    EXPECT_EQ(GetKeyConfigName(KeySlotDecide, 1), "Z");
    EXPECT_EQ(GetKeyConfigName(KeySlotCancel, 0), "ボタン2");
    // Button names are built from the number after 300, so code 315 gives 15.
    SetKeyConfig(315, KeySlotSub, 0);
    EXPECT_EQ(GetKeyConfigName(KeySlotSub, 0), "ボタン15");
    SetKeyConfig(320, KeySlotSub, 0);
    EXPECT_EQ(GetKeyConfigName(KeySlotSub, 0), "");
    EXPECT_EQ(GetKeyConfigName(5, 0), "");
    g_UiLanguage = 1;
    EXPECT_EQ(GetKeyConfigName(KeySlotDecide, 0), "Button 1");
}

// The first two arguments are the remember and suppress flags that the pad query test names. A
// code of 100 or more tests one key; -1 and 0 search for a key. The result is a keyboard code, but
// the remembered value is the bare scan code.
TEST_F(InputPollingTest, KeyboardQueries) {
    ScopedInputScript script("1 key A down\n1 key Return down\n3 key B down\n");
    Start();
    int last = 99;
    Poll();
    EXPECT_EQ(QueryKeyboardCode(0, 0, &last, 100 + 0x1E), 100 + 0x1E);
    EXPECT_EQ(QueryKeyboardCode(0, 0, &last, 100 + 0x30), 0);
    EXPECT_EQ(last, 99); // a test of one key leaves the last key alone
    // Remember: the newly pressed key once (Enter is never reported), then 0 while it stays down.
    EXPECT_EQ(QueryKeyboardCode(1, 0, &last, -1), 100 + 0x1E);
    // Stores 0x1E, not 130: the 100 is added only to the returned code.
    EXPECT_EQ(last, 0x1E);
    Poll();
    EXPECT_EQ(QueryKeyboardCode(1, 0, &last, -1), 0);
    // A remembering search that finds no new key also clears the remembered one.
    EXPECT_EQ(last, 0);
    // Without either flag any key down counts, every poll.
    EXPECT_EQ(QueryKeyboardCode(0, 0, &last, -1), 100 + 0x1E);
    Poll(); // B joins: found as the first newly pressed key
    // A is still held here but is passed over, because with the second flag set only a newly
    // pressed key is found. The remembered value is left at 0.
    EXPECT_EQ(QueryKeyboardCode(0, 1, &last, 0), 100 + 0x30);
    EXPECT_EQ(last, 0);
}

// Bit 4 of the mask is button 301, so 0x20 is 302, 0x40 is 303 and 0x40000 is 315. Unlike the
// keyboard query, the remembered value is the full button code. The mask is written directly, so
// no script or poll is involved.
TEST_F(InputPollingTest, PadButtonQueries) {
    struct Case {
        int Remember, Suppress, LastIn;
        std::uint32_t Mask;
        int Code;
        int Result, LastOut;
    };
    // A remembered button that is still down gives 0 and stays remembered; once it is up, the
    // memory returns to 0. A search takes the lowest button, so with mask 0x60 and 302 remembered
    // the result is 0, not 303. Code 300, code 316 and bit 19 match no button.
    const std::vector<Case> cases = {
        {0, 0, 7, 0x20, 302, 302, 0},   {1, 0, 0, 0x20, 302, 302, 302}, {1, 0, 302, 0x20, 302, 0, 302},
        {0, 1, 302, 0x20, 302, 0, 302}, {1, 0, 302, 0x10, 302, 0, 0},   {1, 0, 5, 0x20, 300, 0, 0},
        {1, 0, 5, 0x20, 316, 0, 0},     {1, 0, 0, 0x60, -1, 302, 302},  {1, 0, 302, 0x60, -1, 0, 302},
        {1, 0, 302, 0, -1, 0, 0},       {0, 0, 0, 0x40000, 0, 315, 0},  {1, 0, 0, 0x80000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        g_InputState.PadMask = c.Mask;
        int last = c.LastIn;
        EXPECT_EQ(QueryPadButtonCode(c.Remember, c.Suppress, &last, c.Code), c.Result)
            << c.Code << " mask " << c.Mask << " last " << c.LastIn;
        EXPECT_EQ(last, c.LastOut) << c.Code << " mask " << c.Mask << " last " << c.LastIn;
    }
}

// Up and right together read as 4500, the angle in hundredths of a degree. The eight-way direction
// is a steady 9, but a four-way value cannot hold a diagonal, so it switches between up (0) and
// right (9000) on successive polls.
TEST_F(InputPollingTest, DiagonalHatAlternatesTheFourWayDirection) {
    ScopedInputScript script("0 pad 1 connect\n1 pad 1 button up down\n1 pad 1 button right down\n");
    Start();
    std::vector<int> fourWay;
    for (int i = 0; i < 4; ++i) {
        Poll();
        EXPECT_EQ(g_InputState.HatRaw, 4500);
        EXPECT_EQ(g_InputState.Up, 1);
        EXPECT_EQ(g_InputState.Right, 1);
        EXPECT_EQ(g_InputState.Direction8, 9);
        fourWay.push_back(g_InputState.HatFourWay);
        EXPECT_EQ(g_InputState.HatFourWayCopy, g_InputState.HatFourWay);
    }
    EXPECT_EQ(fourWay, (std::vector<int>{0, 9000, 0, 9000}));
}

// A hat that is already deflected when probed is ignored until it has been seen centred. The
// script holds up from frame 0, centres on frame 3 and presses up again on frame 4.
TEST_F(InputPollingTest, HatNotRestingCentredIsIgnoredUntilItCentres) {
    ScopedInputScript script("0 pad 1 connect\n0 pad 1 button up down\n3 pad 1 button up up\n"
                             "4 pad 1 button up down\n");
    ASSERT_EQ(VaVor::InitializeInputSystem(), 0);
    FreshReads();
    // The probe has to run while frame 0 still holds the hat up; that is what marks it unusable.
    ProbeHatSwitch();
    EXPECT_EQ(g_InputState.HatUsable, 0);
    while (Win32::QueryInputFrame() < 2) NextFrame();
    // Polls the current frame without moving on, so the next Poll lands on frame 3. The raw value
    // 0 means up, yet Up must stay 0 while the hat is unusable.
    PollInput();
    EXPECT_EQ(g_InputState.HatRaw, 0);
    EXPECT_EQ(g_InputState.Up, 0);
    Poll(); // frame 3: the hat centres
    EXPECT_EQ(g_InputState.HatUsable, 1);
    Poll(); // frame 4: up again, now a direction
    EXPECT_EQ(g_InputState.Up, 1);

    // The hat is still held up, so the direction can only drop because this setting stops the hat
    // from acting as directions.
    g_SystemState.PadHatDirections = 0;
    Poll();
    EXPECT_EQ(g_InputState.Up, 0);
}

// A run recorded from the devices and played back gives the same replayable inputs and the
// same states derived from them, whatever the devices do during the playback.
TEST_F(InputPollingTest, RecordedReplayPlaysBackTheSameInputStates) {
    // Holds the replayed inputs and some values derived from them. Ctrl and the mouse are left out
    // because playback does not set them; they are checked separately below.
    struct Snapshot {
        int Up, Down, Left, Right, Decide, Cancel, Sub, Trigger;
        int DecidePressed, CancelPressed, Direction8, Direction4, Direction4Repeat, DecideHold;
        bool operator==(const Snapshot&) const = default;
    };
    auto snap = [] {
        const Game_InputState& in = g_InputState;
        // The values are matched by position, so their order must follow the members of Snapshot.
        return Snapshot{in.Up,
                        in.Down,
                        in.Left,
                        in.Right,
                        in.Decide,
                        in.Cancel,
                        in.Sub,
                        in.Trigger,
                        in.DecidePressed,
                        in.CancelPressed,
                        in.Direction8,
                        in.Direction4,
                        in.Direction4Repeat,
                        in.DecideHoldFrames};
    };
    // The last scripted change is on frame 54, so the recording also ends with a stretch in which
    // nothing changes.
    constexpr int Frames = 60;
    std::vector<Snapshot> recorded;
    {
        ScopedInputScript script("0 pad 1 connect\n"
                                 "1 key Up down\n5 key Left down\n9 key Up up\n12 key Z down\n"
                                 "13 key Z up\n14 key Z down\n20 key Left up\n22 key X down\n"
                                 "25 pad 1 axis lt 200\n27 pad 1 axis lt 0\n28 key Down down\n"
                                 "30 key Left Shift down\n50 key Down up\n52 key X up\n"
                                 "53 key Z up\n54 key Left Shift up\n");
        Start();
        // Set up after Start and before the first poll, so that recording begins with frame 1.
        InitReplayRecorder(g_ReplayRecorder);
        for (int i = 0; i < Frames; ++i) {
            Poll();
            recorded.push_back(snap());
        }
        Clear();
    }
    // Guards against an empty pass: if the script had no effect, two runs at rest would compare
    // equal. Entry i belongs to frame i + 1, so entry 25 is frame 26, between the trigger press on
    // 25 and its release on 27.
    ASSERT_EQ(recorded.front().Up, 1);
    ASSERT_EQ(recorded[25].Trigger, 1);
    // Must come before playback, which needs entries covering all 60 frames, including the
    // unchanged ones at the end.
    FlushReplayRun(g_ReplayRecorder);
    ASSERT_EQ(g_ReplayRecorder.EntryCodes.front(), ReplaySeedEntry);

    // Played back with other keys held: Down, Ctrl and the mouse are not read.
    ScopedInputScript other("1 key Down down\n1 key Left Ctrl down\n1 move 100 100\n1 key A down\n");
    Start();
    // Taken after Start and before playback, as the values that the scripted Ctrl press and mouse
    // move must not alter.
    const std::uint8_t ctrlBefore = g_InputState.CtrlHeld;
    const std::int32_t mouseBefore = g_InputState.MouseX;
    g_ReplayPlayback = 1;
    for (int i = 0; i < Frames; ++i) {
        Poll();
        EXPECT_EQ(snap(), recorded[i]) << "frame " << i;
        EXPECT_EQ(g_InputState.CtrlHeld, ctrlBefore);
        EXPECT_EQ(g_InputState.MouseX, mouseBefore);
    }
    EXPECT_EQ(g_ReplayRecorder.PlayedFrames, Frames);
    EXPECT_EQ(g_ReplayEnded, 0);
    EXPECT_TRUE(g_Reports.empty());

    // The end of the entries ends the playback; polls after it do nothing.
    Poll();
    // Poll 61 finds no more entries, so it sets the flag and raises a single report.
    EXPECT_EQ(g_ReplayEnded, 1);
    EXPECT_EQ(g_Reports, std::vector<std::string>{"リプレイデータが終了しました"});
    // A marker that polling would not produce for a button; if it survives, the poll returned
    // without writing the record.
    g_InputState.Decide = 7;
    Poll();
    EXPECT_EQ(g_InputState.Decide, 7);
    // The poll that met the end was counted, giving 61; the one after it was not.
    EXPECT_EQ(g_ReplayRecorder.PlayedFrames, Frames + 1);
}

// During playback the Live fields still follow the real keys. X shows in LiveCancel although
// cancel is disabled, and the simulated decide does not reach LiveDecide. The ordinary fields show
// neither the key nor the simulated press.
TEST_F(InputPollingTest, LiveButtonsDuringPlaybackIgnoreEnablesAndSimulation) {
    ScopedInputScript script("1 key X down\n2 key X up\n");
    Start();
    g_ReplayRecorder.EntryCodes = {10};
    g_ReplayRecorder.EntryValues = {0};
    g_ReplayPlayback = 1;
    g_InputState.CancelEnabled = 0;
    g_InputState.SimDecide = 1;
    Poll();
    EXPECT_EQ(g_InputState.LiveCancel, 1);
    EXPECT_EQ(g_InputState.LiveDecide, 0);
    EXPECT_EQ(g_InputState.Cancel, 0);
    EXPECT_EQ(g_InputState.Decide, 0);
    Poll();
    EXPECT_EQ(g_InputState.LiveCancel, 0);
}

// Positions are divided by the window scale and clamped to 0 to 640 across, with 640 itself
// allowed. RawMouseY keeps the value before both steps, and MouseMoveX is the difference between
// clamped positions: 150 after 640 gives -490.
TEST_F(InputPollingTest, MousePositionButtonsAndWheel) {
    struct Step {
        int SimX, SimY, SimWheel; // SimulatedNotGiven: not simulated
        int Scale;
        int X, Y, RawY, MoveX;
        int Left, LeftPressed, Wheel;
    };
    const int N = SimulatedNotGiven;
    const std::vector<Step> steps = {
        {100, 50, N, 1, 100, 50, 50, 100, 1, 1, 3},     // inside: the held button counts; wheel read
        {-20, 60, 2, 1, 0, 60, 60, -100, 1, 0, 2},      // dragged out to the left: still held
        {700, -9, N, 1, 640, 0, -9, 640, 1, 0, 0},      // clamped to the screen
        {300, 200, N, 2, 150, 100, 200, -490, 1, 0, 0}, // divided by the window scale
    };
    ScopedInputScript script("1 mouse left down\n1 wheel 3\n");
    VaVor::SetDirectInputUse(1); // the wheel of the script through DirectInput's mouse
    Start();
    Game_InputState& in = g_InputState;
    // A known starting position, so the first expected movement is 100 - 0 = 100.
    in.MouseX = in.MouseY = in.PrevMouseX = in.PrevMouseY = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        in.SimMouseX = s.SimX;
        in.SimMouseY = s.SimY;
        // The wheel needs its own flag besides the value. Steps without it read the device, which
        // supplies the 3 scripted for frame 1.
        if (s.SimWheel != N) in.SimWheelGiven = 1, in.SimWheel = s.SimWheel;
        g_WindowScale = s.Scale;
        Poll();
        EXPECT_EQ(in.MouseX, s.X) << "step " << i;
        EXPECT_EQ(in.MouseY, s.Y) << "step " << i;
        EXPECT_EQ(in.RawMouseY, s.RawY) << "step " << i;
        EXPECT_EQ(in.MouseMoveX, s.MoveX) << "step " << i;
        EXPECT_EQ(in.MouseLeft, s.Left) << "step " << i;
        EXPECT_EQ(in.MouseLeftPressed, s.LeftPressed) << "step " << i;
        EXPECT_EQ(in.Wheel, s.Wheel) << "step " << i;
        // The simulated position is dropped after each poll, so every step has to supply it again.
        EXPECT_EQ(in.SimMouseX, N);
    }
    // Pressed outside the screen: not held.
    Clear();
    ScopedInputScript outside("1 mouse right down\n");
    Start();
    // Unlike the drag above, this press begins outside the screen, and so it does not count as
    // held.
    in.SimMouseX = -5;
    in.SimMouseY = 5;
    Poll();
    EXPECT_EQ(in.MouseRight, 0);
    in.SimMouseRight = 1; // a simulated button counts anywhere
    Poll();
    EXPECT_EQ(in.MouseRight, 1);
}

// Dirties one or more fields of each kind, then expects the rest values. A new field whose rest
// value is not zero belongs in this list.
TEST_F(InputPollingTest, ResetPutsTheRecordAtRest) {
    Game_InputState& in = g_InputState;
    in.KeyEnabled[5] = 0;
    in.MoveLeftEnabled = 0;
    in.PadEnabled = 0;
    in.SimMouseX = 3;
    in.SimKeys[9] = 1;
    in.Keys[9] = 1;
    in.PadMask = 0x30;
    in.HatUsable = 0;
    in.HatFourWay = 9000;
    in.Wheel = 4;
    in.VerticalUpActive = 1;
    in.LeftTrigger = 40;
    ResetInputState();
    EXPECT_EQ(in.KeyEnabled[5], 1);
    EXPECT_EQ(in.MoveLeftEnabled, 1);
    EXPECT_EQ(in.PadEnabled, 1);
    // Zero is a valid coordinate, so "not simulated" needs a value of its own.
    EXPECT_EQ(in.SimMouseX, SimulatedNotGiven);
    EXPECT_EQ(in.SimWheel, SimulatedNotGiven);
    EXPECT_EQ(in.SimKeys[9] + in.Keys[9] + in.VerticalUpActive, 0);
    EXPECT_EQ(in.PadMask, 0u);
    EXPECT_EQ(in.HatUsable, 1);
    // For the hat, 0 means up, so a centred hat has to be -1.
    EXPECT_EQ(in.HatFourWay, -1);
    EXPECT_EQ(in.HatRaw, -1);
    EXPECT_EQ(in.Wheel, 0);
    EXPECT_EQ(in.LeftTrigger, 0);
}

} // namespace
