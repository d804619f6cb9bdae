// Choices: the choice command hands its texts to the choice window, which lays them out, moves its
// cursor by key or mouse, and closes with a result that reaches the waiting runner's branch state
// as index + 2 (the cancel result, 98 and 99 for the left and right keys, 100 through the choice
// flag); a message followed by choices shows both together.
#include "MessageTestSupport.h"

#include "presentation/ChoiceWindow.h"
#include "presentation/MessageWindow.h"

namespace {

using namespace InterpreterTest;
using MessageTestSupport::MessageTest;
using MessageTestSupport::SetWindowImages;

// The choice command followed by case markers 2 to 5 and 100 to 102, each setting V5 to its own
// number, and the branch end.
std::vector<EventCommand> ChoiceList(std::int32_t settings, std::initializer_list<std::string> texts) {
    std::vector<EventCommand> list{Cmd({102, settings}, 0, texts)};
    for (const std::int32_t result : {2, 3, 4, 5, 100, 101, 102}) {
        list.push_back(Cmd({401, result}));
        list.push_back(Cmd({121, V + 5, result, 0, OpFlags(0, 0)}, 1));
    }
    list.push_back(Cmd({499}));
    return list;
}

// Count takes bits 0 to 3, the cancel nibble bits 4 to 7 and the key flags start at bit 8: 1
// allows the left key, 2 the right key, 4 the choice flag's own case. Settings(3, 2, 1) is 0x123.
// Count and nibble must stay below 16 or they run into the next field.
std::int32_t Settings(int count, int cancelNibble, int keyFlags = 0) {
    return count | cancelNibble << 4 | keyFlags << 8;
}

class ChoiceTest : public MessageTest {
protected:
    void SetUp() override {
        MessageTest::SetUp();
        SetVersion(300);
        // The layout test computes its rectangles with these margins, so changing them here shifts
        // its expected values.
        g_SystemState.ChoiceMarginX = 10;
        g_SystemState.ChoiceMarginY = 8;
    }
    static void PrepareWindow(Game_ChoiceWindow& window) {
        Prepare(window.text, "");
        window.text.instant = false;
        // Only the address is kept, so the window must outlive every use through this global.
        g_ChoiceWindow = &window;
    }
    static void Frame(Game_ChoiceWindow& window) {
        // Updating before drawing lets the picture show what this frame's input did; the wipe
        // removes the frame before.
        window.UpdateFrame();
        VaVor::WipeDrawTarget(nullptr);
        window.Draw();
    }
};

enum class Input { Up, Down, Decide, Cancel, Left, Right, ChoiceFlag, DecideAndCancel, ClickLine2 };

// Follows a choice from the command to the case that runs. In the row "down", index 1 is decided,
// the branch state becomes 1 + 2 = 3 and case 3 sets V5 to 3. Empty texts are passed over but keep
// their index, so C gives 2 + 2 = 4. A cancel nibble of 1 makes the cancel key do nothing, and a
// start cursor of 5 is held at the last index, 2.
TEST_F(ChoiceTest, ResultReachesTheBranchStateOfTheChoiceIndent) {
    const std::initializer_list<std::string> rgb{"Red", "Green", "Blue"};
    const std::initializer_list<std::string> gap{"A", "", "C"};
    const struct {
        const char* Name;
        std::int32_t Settings;
        std::initializer_list<std::string> Texts;
        std::int32_t Cursor7;
        std::vector<Input> Inputs;
        std::int32_t Result;
        // True when a line was decided by key or click. The other ways to close leave
        // LastDecidedIndex at -1, even when the choice flag delivers the line under the cursor.
        bool Decided;
    } cases[] = {
        {"decide", Settings(3, 5), rgb, 0, {Input::Decide}, 2, true},
        {"down", Settings(3, 5), rgb, 0, {Input::Down, Input::Decide}, 3, true},
        {"up wraps", Settings(3, 5), rgb, 0, {Input::Up, Input::Decide}, 4, true},
        {"cancel nibble", Settings(3, 5), rgb, 0, {Input::Cancel}, 5, false},
        {"no cancel", Settings(3, 1), rgb, 0, {Input::Cancel, Input::Decide}, 2, true},
        {"left key", Settings(3, 2, 1), rgb, 0, {Input::Left}, 100, false},
        {"right key", Settings(3, 2, 2), rgb, 0, {Input::Right}, 101, false},
        {"keys not allowed",
         Settings(3, 2),
         rgb,
         0,
         {Input::Left, Input::Right, Input::Down, Input::Decide},
         3,
         true},
        {"choice flag 100", Settings(3, 2, 4), rgb, 0, {Input::ChoiceFlag}, 102, false},
        {"choice flag", Settings(3, 2), rgb, 0, {Input::Down, Input::ChoiceFlag}, 3, false},
        {"decision first", Settings(3, 5), rgb, 0, {Input::DecideAndCancel}, 2, true},
        {"skips empty down", Settings(3, 2), gap, 0, {Input::Down, Input::Decide}, 4, true},
        {"skips empty up", Settings(3, 2), gap, 2, {Input::Up, Input::Decide}, 2, true},
        {"cursor limited", Settings(3, 2), rgb, 5, {Input::Decide}, 4, true},
        {"mouse", Settings(3, 2), rgb, 0, {Input::ClickLine2}, 4, true},
    };
    for (const auto& c : cases) {
        g_RuntimeState = Game_RuntimeState();
        g_RuntimeState.SceneIndex = 1;
        g_SystemState.NextChoiceCursor = c.Cursor7;
        g_SystemState.MouseInputAccepted = 1;
        Game_ChoiceWindow window;
        PrepareWindow(window);
        SetCommonEvent(0, ChoiceList(c.Settings, c.Texts));
        // Command 104 sets the choice flag. It needs an event and a runner of its own, because the
        // first runner is waiting at the choice.
        SetCommonEvent(1, {Cmd({104})});
        Var(5) = 0;
        Game_EventRunner runner;
        StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
        RunFrames(runner, 1);
        ASSERT_TRUE(runner.WindowWaitFlag) << c.Name;
        EXPECT_EQ(g_VariableStore.ReadSystemValue(20), -1) << c.Name;
        // Input is held back until the window has opened, for which ten frames suffice.
        for (int frame = 0; frame < 10; ++frame) Frame(window);
        ASSERT_TRUE(window.shown) << c.Name;
        // The start cursor serves one choice: opening uses it up, so it reads 0 also in the rows
        // that began at 2 and 5.
        EXPECT_EQ(g_VariableStore.ReadSystemValue(7), 0) << c.Name;
        for (const Input input : c.Inputs) {
            Game_InputState& in = g_InputState;
            in = Game_InputState();
            // Directions follow the number pad: 8 up, 2 down, 4 left, 6 right. The input state is
            // new for each entry, so a key lasts one frame.
            in.Direction8Repeat = input == Input::Up ? 8 : input == Input::Down ? 2 : 0;
            in.DecidePressed = input == Input::Decide || input == Input::DecideAndCancel;
            in.CancelPressed = input == Input::Cancel || input == Input::DecideAndCancel;
            in.DirectionPressed = input == Input::Left ? 4 : input == Input::Right ? 6 : 0;
            if (input == Input::ChoiceFlag) {
                Game_EventRunner other;
                // Runs before Frame, so the flag is already set when the window updates.
                RunCommonEvent(other, 1);
            }
            if (input == Input::ClickLine2) {
                std::int32_t rect[4];
                // The rectangle is left, top, right, bottom, so the click lands in the middle of
                // the third line. That one click moves the cursor there and decides.
                window.CursorRect(2, rect);
                in.MouseX = (rect[0] + rect[2]) / 2, in.MouseY = (rect[1] + rect[3]) / 2;
                in.MouseLeftPressed = 1;
            }
            Frame(window);
            if (input == Input::Down) {
                EXPECT_EQ(g_VariableStore.ReadSystemValue(20), window.selection) << c.Name;
            }
        }
        // Without this the last key or click would still be down when the closed window gets its
        // next frame.
        g_InputState = Game_InputState();
        EXPECT_FALSE(window.shown) << c.Name;
        EXPECT_FALSE(runner.WindowWaitFlag) << c.Name;
        EXPECT_EQ(BranchStateAt(runner, 0), c.Result) << c.Name;
        EXPECT_EQ(window.LastDecidedIndex, c.Decided ? c.Result - 2 : -1) << c.Name;
        RunFrames(runner, 2);
        EXPECT_EQ(Var(5), c.Result) << c.Name;
        // The closed window reports no choice from the next frame on.
        Frame(window);
        EXPECT_EQ(g_VariableStore.ReadSystemValue(20), -1) << c.Name;
        EXPECT_EQ(g_RuntimeState.WindowOpen, 0) << c.Name;
    }
}

TEST_F(ChoiceTest, ChoicesWithoutTextDeliverTheCancelNibbleAtOnce) {
    Game_ChoiceWindow window;
    PrepareWindow(window);
    SetCommonEvent(0, ChoiceList(Settings(2, 3), {"", ""}));
    Game_EventRunner runner;
    StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
    // The runner goes on in the same frame, into the case of the cancel nibble.
    EXPECT_EQ(RunFrames(runner, 1), 1);
    EXPECT_EQ(Var(5), 3);
    EXPECT_TRUE(g_RuntimeState.ChoiceText.empty());
    EXPECT_EQ(g_RuntimeState.ChoiceWaiter, nullptr);
    Frame(window);
    EXPECT_FALSE(window.shown);
    // A later close of the window (as at a reset) writes into no runner.
    BranchStateAt(runner, 0) = BranchNoCase;
    window.Close();
    EXPECT_EQ(BranchStateAt(runner, 0), BranchNoCase);
    // A count of 0 keeps no line of its text: the window closes as it opens, with the cancel result.
    SetCommonEvent(0, ChoiceList(Settings(0, 4), {"A", "B"}));
    Var(5) = 0;
    StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
    RunFrames(runner, 1);
    // Unlike the two empty texts, a count of 0 still makes the runner wait; the window's first
    // update ends the wait with the cancel nibble 4.
    EXPECT_TRUE(runner.WindowWaitFlag);
    Frame(window);
    EXPECT_FALSE(window.shown);
    EXPECT_FALSE(runner.WindowWaitFlag);
    RunFrames(runner, 2);
    EXPECT_EQ(Var(5), 4);
}

TEST_F(ChoiceTest, MessageAndChoicesShowTogether) {
    Game_MessageWindow message;
    Game_ChoiceWindow window;
    PrepareWindow(window);
    Prepare(message.text, "");
    message.text.instant = false;
    g_MessageWindow = &message;
    std::vector<EventCommand> list = ChoiceList(Settings(3, 2), {"A", "B", "C"});
    list.insert(list.begin(), Cmd({101}, 0, {"Pick one of these"}));
    list.push_back(Cmd({121, V + 6, 1, 0, OpFlags(0, 0)}));
    SetCommonEvent(0, list);
    Game_EventRunner runner;
    StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
    RunFrames(runner, 1);
    EXPECT_EQ(g_RuntimeState.MessageText, "Pick one of these");
    EXPECT_EQ(g_RuntimeState.ChoiceText, "A\nB\nC\n");
    EXPECT_EQ(g_RuntimeState.MessageWithChoice, 1);
    EXPECT_EQ(runner.Line, 2); // past the choice command, at its first case
    // The choice window updates first, so the message's update runs after a decision made in the
    // same frame; both are expected to be closed after that one frame.
    const auto frame = [&] {
        window.UpdateFrame();
        message.UpdateFrame();
        VaVor::WipeDrawTarget(nullptr);
        message.Draw();
        window.Draw();
    };
    // While the message types, the choices wait and report no selection.
    frame();
    frame();
    EXPECT_TRUE(message.shown);
    EXPECT_FALSE(window.shown);
    EXPECT_EQ(g_VariableStore.ReadSystemValue(20), -1);
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_TRUE(window.shown);
    EXPECT_EQ(g_RuntimeState.MessageAllShown, 1);
    // The message neither shows its cursor nor closes on a key while its choices are open.
    EXPECT_FALSE(message.cursorVisible);
    g_InputState.Direction8Repeat = 2;
    frame();
    g_InputState = Game_InputState();
    EXPECT_TRUE(message.shown);
    g_InputState.DecidePressed = 1;
    // The Down above put the cursor on index 1, so the decision delivers 1 + 2 = 3.
    frame();
    g_InputState = Game_InputState();
    EXPECT_FALSE(window.shown);
    EXPECT_FALSE(message.shown);
    EXPECT_EQ(g_RuntimeState.MessageWithChoice, 0);
    RunFrames(runner, 2);
    EXPECT_EQ(Var(5), 3);
    EXPECT_EQ(Var(6), 1);
}

TEST_F(ChoiceTest, LayoutOfTheWindowTheTextAndTheCursor) {
    // With a spacing of 6 the second line starts at 24 + 6 = 30, and the text is 24 + 6 + 24 = 54
    // high.
    g_BasicGameInfo.Setting(SettingChoiceLineSpacing) = 6;
    // With no gap added between characters, ABCD is as wide as its four letters measured one by
    // one.
    g_BasicGameInfo.Setting(SettingCharacterSpacing) = 0;
    // Expected rectangles (game pixels) at chip size 32, window scale 1, margins 10 and 8, the
    // window centred on the default point (320, 170); W is the width of the longer line.
    for (const int version : {300, 225}) {
        SetVersion(version);
        g_RuntimeState = Game_RuntimeState();
        g_RuntimeState.SceneIndex = 1;
        Game_ChoiceWindow window;
        PrepareWindow(window);
        SetCommonEvent(0, ChoiceList(Settings(2, 2), {"AB", "ABCD"}));
        Game_EventRunner runner;
        StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
        RunFrames(runner, 1);
        window.UpdateFrame();
        ASSERT_TRUE(window.shown);
        const int font =
            g_FontCache.fontLists[static_cast<std::size_t>(Game_FontCache::ListIndex(0, 0, 1))][24];
        ASSERT_GT(font, 0);
        int w = 0;
        for (const char* c : {"A", "B", "C", "D"}) w += VaVor::MeasureTextWidth(c, 1, font, 0);
        EXPECT_EQ(window.text.lineTops, (std::vector<std::int32_t>{0, 30})) << version;
        EXPECT_EQ(window.text.lineHeights, (std::vector<std::int32_t>{24, 24})) << version;
        std::int32_t frame[4], cursor[4];
        window.FrameRect(frame);
        if (version == 300) {
            EXPECT_EQ(window.contentWidth, w);
            EXPECT_EQ(window.contentHeight, 54);
            // Half of 54 is 27, so top is 143. Here left is the edge of the text, with the margin
            // outside it, while top is the edge of the frame, so the text starts lower, at 143 + 8
            // = 151.
            const int left = 320 - w / 2, top = 170 - 27;
            EXPECT_EQ(window.left, left);
            EXPECT_EQ(window.top, top);
            EXPECT_EQ(window.text.originX, left);
            EXPECT_EQ(window.text.originY, top + 8);
            EXPECT_EQ(std::vector<std::int32_t>(frame, frame + 4),
                      (std::vector<std::int32_t>{left - 10, top, left + w + 10, top + 16 + 54}));
            // The second line starts at 143 + 8 + 30 = 181 and is 24 high; the cursor reaches 3
            // pixels past it above and below, 178 to 208, and 4 at the sides.
            window.CursorRect(1, cursor);
            EXPECT_EQ(
                std::vector<std::int32_t>(cursor, cursor + 4),
                (std::vector<std::int32_t>{left - 4, top - 3 + 8 + 30, left + w + 4, top + 3 + 8 + 30 + 24}));
        } else {
            // Old data: 26 added to the content size, the text 14 pixels in from the corner.
            EXPECT_EQ(window.contentWidth, w + 26);
            EXPECT_EQ(window.contentHeight, 80);
            // The height of 54 + 26 = 80 puts top at 130. The margins 10 and 8 do not enter into
            // this layout.
            const int left = 320 - (w + 26) / 2, top = 170 - 40;
            EXPECT_EQ(window.left, left);
            EXPECT_EQ(window.top, top);
            EXPECT_EQ(window.text.originX, left + 14);
            EXPECT_EQ(window.text.originY, top + 14);
            EXPECT_EQ(std::vector<std::int32_t>(frame, frame + 4),
                      (std::vector<std::int32_t>{left, top, left + w + 29, top + 82}));
            // The first line runs from 130 + 14 = 144 to 168, and the cursor spans 143 to 169, one
            // pixel more above and below.
            window.CursorRect(0, cursor);
            EXPECT_EQ(std::vector<std::int32_t>(cursor, cursor + 4),
                      (std::vector<std::int32_t>{left + 10, top + 13, left + w + 17, top + 39}));
        }
        // Closes while the runner, a local of this pass, still exists to receive the result.
        window.Close();
    }
}

TEST_F(ChoiceTest, CursorImageTooSmallForItsFramesIsReported) {
    // The database and the folder are globals; both are put back at the end, after the inner block
    // has destroyed the window.
    const Game_Database savedDb = g_SystemDatabase;
    const std::string savedFolder = g_DataFolder;
    g_DataFolder = "ChoiceData/";
    // Ten frames need 30 piece rows; the image has 9 pixel rows.
    ASSERT_TRUE(WriteImage("ChoiceData/cursor.png", 12, 9, [](int, int) { return 0xFFCC00u; }));
    SetWindowImages("", "cursor.png", 10);
    {
        // The constructor loads the cursor image, so the folder and image settings must be in
        // place before the window is made.
        Game_ChoiceWindow window;
        EXPECT_TRUE(window.cursorLoaded);
        EXPECT_EQ(window.cursorFrameCount, 10);
        EXPECT_EQ(window.cursorPieceWidth, 4);
        // Whole-number division gives 9 / (10 x 3) = 0, while the frame count stays at 10. The
        // report appears because 10 is more than 9 / 3 = 3.
        EXPECT_EQ(window.cursorPieceHeight, 0);
        EXPECT_NE(g_RuntimeState.LastErrorText.find(
                      TranslateUiText(u"選択肢カーソル指定の「縦分割数」が[画像サイズ/3]を超えています！")),
                  std::string::npos);
        // The window still opens and draws.
        PrepareWindow(window);
        SetCommonEvent(0, ChoiceList(Settings(2, 2), {"A", "B"}));
        Game_EventRunner runner;
        StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
        RunFrames(runner, 1);
        for (int frame = 0; frame < 10; ++frame) Frame(window);
        EXPECT_TRUE(window.shown);
        // Cursor pieces without height must not keep the rest of the window from being drawn.
        EXPECT_GT(Ink(Screen()), 0);
        window.Close();
    }
    g_SystemDatabase = savedDb;
    g_DataFolder = savedFolder;
}

} // namespace
