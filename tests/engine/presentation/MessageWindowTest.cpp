// Messages: the text drawing context's rules, the marked-text renderer's measuring and drawing
// with the engine's fonts, and the message command with the message window that holds its
// runner. The library runs headless (software drawing) for the fonts.
#include "MessageTestSupport.h"

#include "presentation/MessageWindow.h"

#include <cmath>

namespace {

using namespace InterpreterTest;

TEST(TextDrawContext, FontSizesByWindowScaleAndVersion) {
    const int savedScale = g_WindowScale;
    const std::int16_t savedVersion = g_BasicGameInfo.Value(ValueGameDataVersion);
    struct Case {
        int scale, version, size, expected;
    };
    const Case cases[] = {
        {2, 300, 9, 8},  {2, 300, 300, 64},  {2, 200, 100, 64}, {2, 300, 1, 2},
        {2, 300, 5, 6},  {1, 300, 300, 128}, {1, 300, 2, 4},    {1, 200, 2, 7},
        {1, 200, 10, 9}, {1, 300, 26, 25},   {1, 300, 24, 24},  {1, 200, 200, 128},
    };
    Game_TextDrawContext context;
    for (const Case& c : cases) {
        g_WindowScale = c.scale;
        g_BasicGameInfo.Value(ValueGameDataVersion) = static_cast<std::int16_t>(c.version);
        EXPECT_EQ(context.AdjustFontSize(c.size), c.expected) << c.scale << " " << c.version << " " << c.size;
    }
    g_WindowScale = savedScale;
    g_BasicGameInfo.Value(ValueGameDataVersion) = savedVersion;
}

TEST(TextDrawContext, TypingProgressWaitsPausesAndColours) {
    const int savedTicks = g_FrameTicks;
    g_FrameTicks = 1;
    Game_TextDrawContext context;
    context.sourceText = "abcdefghijklmnopqrstuvwxyz";
    context.Reset();
    // At speed 240 and a frame step of 1, eight units a frame.
    context.AdvanceReveal();
    EXPECT_EQ(context.revealed, 8.0);
    EXPECT_FALSE(context.IsFullyRevealed());
    context.paused = true;
    context.AdvanceReveal();
    EXPECT_EQ(context.revealed, 8.0);
    context.paused = false;
    context.waitCounter = 2;
    context.AdvanceReveal();
    EXPECT_EQ(context.revealed, 8.0);
    EXPECT_EQ(context.waitCounter, 1);
    // "Nearly" by the rule: floor(revealed) + skipped - F x speed / 30 + 1 reaches the length.
    context.revealed = 32.0;
    EXPECT_FALSE(context.IsNearlyRevealed());
    context.revealed = 33.0;
    EXPECT_TRUE(context.IsNearlyRevealed());
    // Instant text shows at once; a speed marker at byte 0 caps the speed at 30 / F.
    context.instant = true;
    context.Reset();
    EXPECT_TRUE(context.IsFullyRevealed());
    context.instant = false;
    context.sourceText = MakeTextMarker(TEXT_MARKER_SPEED, 3, 100, true) + "x";
    context.Reset();
    EXPECT_EQ(context.speed, 30.0);
    // Colours outside the table are black.
    context.colours = {0xFFFFFF};
    EXPECT_EQ(context.GetColour(0), 0xFFFFFFu);
    EXPECT_EQ(context.GetColour(-1), VaVor::PackScreenColor(0, 0, 0));
    EXPECT_EQ(context.GetColour(1), VaVor::PackScreenColor(0, 0, 0));
    g_FrameTicks = savedTicks;
}

using MessageTestSupport::MessageTest;

TEST_F(MessageTest, MeasuringRecordsLinesAndWidths) {
    Game_TextDrawContext context;
    Prepare(context, "ab\ncd");
    std::int32_t width = 0, height = 0;
    context.MeasureMarkedText(&width, &height);
    ASSERT_EQ(context.lineHeights.size(), 2u);
    EXPECT_EQ(context.lineHeights[0], 24);
    EXPECT_EQ(context.lineHeights[1], 24);
    // The second line: the first line's height plus the message line spacing, scaled to the chip.
    const int spacing = g_BasicGameInfo.Setting(SettingMessageLineSpacing) * std::min(g_ChipSize, 32) / 32;
    EXPECT_EQ(context.lineTops[0], 0);
    EXPECT_EQ(context.lineTops[1], 24 + spacing);
    EXPECT_EQ(height, 48 + spacing);
    // Widths are the characters' own widths in the font the renderer made (24 pixels, slot 0).
    const int font = g_FontCache.fontLists[static_cast<std::size_t>(Game_FontCache::ListIndex(0, 0, 1))][24];
    ASSERT_GT(font, 0);
    const int ab = VaVor::MeasureTextWidth("a", 1, font, 0) + VaVor::MeasureTextWidth("b", 1, font, 0);
    EXPECT_EQ(context.lineWidths[0], ab);
    EXPECT_EQ(width, std::max(ab, VaVor::MeasureTextWidth("c", 1, font, 0) +
                                      VaVor::MeasureTextWidth("d", 1, font, 0)));
    // An empty text measures nothing.
    Game_TextDrawContext empty;
    empty.MeasureMarkedText(&width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

TEST_F(MessageTest, DrawingFollowsTheTypingProgressAndAlignment) {
    Game_TextDrawContext context;
    Prepare(context, "HHHH");
    context.instant = false;
    context.originX = 100, context.originY = 100;
    context.Reset();
    context.revealed = 2.0;
    DrawMarkedText(context, true, 1.0, 1.0, 0.0);
    int left = 0, right = 0;
    const int two = Columns(Screen(), &left, &right);
    EXPECT_GE(left, 100);
    const int twoRight = right;
    VaVor::WipeDrawTarget(nullptr);
    context.revealed = 4.0;
    DrawMarkedText(context, true, 1.0, 1.0, 0.0);
    const int four = Columns(Screen(), &left, &right);
    EXPECT_EQ(four, 2 * two);
    EXPECT_GT(right, twoRight);
    // Centred: the short second line moves right by half of what the first line is wider.
    VaVor::WipeDrawTarget(nullptr);
    Game_TextDrawContext centred;
    Prepare(centred, std::string(MakeTextMarker(TEXT_MARKER_ALIGN_C, 0, 0, false)) + "HHHH\nHH");
    centred.originX = 100, centred.originY = 100;
    centred.MeasureMarkedText(nullptr, nullptr);
    const int shift = static_cast<int>(std::floor((centred.maxRawWidth - centred.lineRawWidths[1]) * 0.5));
    EXPECT_GT(shift, 0);
    DrawMarkedText(centred, true, 1.0, 1.0, 0.0);
    const VaGraphicsTest::Picture p = Screen();
    const int secondTop = 100 + centred.lineTops[1];
    int firstLeft = 640, secondLeft = 640;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            if (p.At(x, y) == 0) continue;
            int& left = y < secondTop ? firstLeft : secondLeft;
            left = std::min(left, x);
        }
    EXPECT_EQ(secondLeft - firstLeft, shift);
}

TEST_F(MessageTest, ColourBeyondTheTableAndRubyAboveItsBase) {
    Game_TextDrawContext context;
    Prepare(context, ExpandTextCodes("\\c[50]H\\c[0]\\r[HH,ab]", -1, -1, 1));
    // Colour 50 lies beyond the table: the last row, 13, which is also the ruby's colour (blue).
    context.colours.resize(14, VaVor::PackScreenColor(255, 255, 255));
    context.colours[13] = VaVor::PackScreenColor(0, 0, 255);
    context.originX = 50, context.originY = 100;
    context.MeasureMarkedText(nullptr, nullptr);
    DrawMarkedText(context, true, 1.0, 1.0, 0.0);
    const VaGraphicsTest::Picture p = Screen();
    int whiteTop = 480, whiteLeft = 640, blueAbove = 0, blueLeft = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const std::uint32_t v = p.At(x, y);
            if (v != 0 && (v >> 16 & 255) == (v & 255))
                whiteTop = std::min(whiteTop, y), whiteLeft = std::min(whiteLeft, x);
        }
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const std::uint32_t v = p.At(x, y);
            if (v == 0 || (v >> 16 & 255) != 0) continue;
            if (x < whiteLeft) ++blueLeft;                   // the first H, in the last row
            if (y < whiteTop && x >= whiteLeft) ++blueAbove; // the ruby over its base
        }
    EXPECT_GT(blueLeft, 0);
    EXPECT_GT(blueAbove, 0);
}

TEST_F(MessageTest, MessageCommandWaitsForTheWindow) {
    Game_MessageWindow window;
    g_MessageWindow = &window;
    window.text.coloursDirty = false;
    window.text.colours = {VaVor::PackScreenColor(255, 255, 255)};
    SetCommonEvent(0, {Cmd({101}, 0, {"Hello あ"}), Cmd({121, V + 5, 7, 0, OpFlags(0, 0)})});
    Game_EventRunner runner;
    StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
    RunFrames(runner, 1);
    EXPECT_EQ(g_RuntimeState.MessageText, "Hello あ");
    EXPECT_EQ(g_RuntimeState.LastMessageText, "Hello あ");
    EXPECT_TRUE(runner.WindowWaitFlag);
    EXPECT_EQ(Var(5), 0);
    // The window opens, types the text out and waits for the confirming input.
    for (int frame = 0; frame < 10; ++frame) window.UpdateFrame();
    EXPECT_TRUE(window.shown);
    EXPECT_EQ(g_RuntimeState.WindowOpen, 1);
    EXPECT_TRUE(window.cursorVisible);
    EXPECT_EQ(g_RuntimeState.MessageAllShown, 1);
    window.Draw();
    int left = 0, right = 0;
    EXPECT_GT(Columns(Screen(), &left, &right), 50);
    RunFrames(runner, 2);
    EXPECT_EQ(Var(5), 0);
    g_InputState.DecidePressed = 1;
    window.UpdateFrame();
    g_InputState.DecidePressed = 0;
    EXPECT_FALSE(window.shown);
    EXPECT_TRUE(g_RuntimeState.MessageText.empty());
    EXPECT_FALSE(runner.WindowWaitFlag);
    RunFrames(runner, 2);
    EXPECT_EQ(Var(5), 7);
    // A close request closes the next message at the window's next update.
    SetCommonEvent(1, {Cmd({101}, 0, {"Two"}), Cmd({101}, 0, {"Three"})});
    Game_EventRunner second;
    StartEventRunner(second, g_CommonEvents[1].Commands, -1, 1);
    RunFrames(second, 1);
    window.UpdateFrame();
    ASSERT_TRUE(window.shown);
    Game_EventRunner closer;
    SetCommonEvent(2, {Cmd({105})});
    RunCommonEvent(closer, 2);
    // After the display delay (system value 10) the window sees the request.
    for (int frame = 0; frame < 3 && window.shown; ++frame) window.UpdateFrame();
    EXPECT_FALSE(window.shown);
    // The second message of the list waited at itself and comes next.
    RunFrames(second, 1);
    EXPECT_EQ(g_RuntimeState.MessageText, "Three");
    window.Close();
    g_MessageWindow = nullptr;
}

// ---- Line metrics, typing progress, waits and the window's closing ----

TEST_F(MessageTest, LineMetricsFollowSizesHeightsAndSpacing) {
    g_BasicGameInfo.Setting(SettingMessageLineSpacing) = 4;
    // Expected tops and heights in logical pixels at window scale 1 and chip size 32 (a line
    // spacing of 4); a line the walk never records keeps 0.
    const struct {
        int Version;
        const char* Text;
        std::vector<std::int32_t> Tops, Heights;
    } cases[] = {
        {300, "ab\ncd", {0, 28}, {24, 24}},
        {300, "a\\f[32]b\nc", {0, 36}, {32, 32}},
        {300, "a\\m[40]b\nc", {0, 44}, {40, 24}},
        {300, "a\\space[10]\nb", {0, 34}, {24, 24}},
        // Empty lines take the font size; the first has no recorded height, so no spacing after it.
        {300, "\n\nab", {0, 0, 52}, {0, 24, 24}},
        // Data of version 202 ignores line breaks before the first character.
        {202, "\nab", {0, 0}, {0, 24}},
    };
    for (const auto& c : cases) {
        SetVersion(c.Version);
        Game_TextDrawContext context;
        Prepare(context, ExpandTextCodes(c.Text, -1, -1, 1));
        context.MeasureMarkedText(nullptr, nullptr);
        EXPECT_EQ(context.lineTops, c.Tops) << c.Text;
        EXPECT_EQ(context.lineHeights, c.Heights) << c.Text;
    }
}

// One typing frame: the progress advances, the text is drawn afresh; the ink on the screen.
int TypeFrame(Game_TextDrawContext& context) {
    context.AdvanceReveal();
    VaVor::WipeDrawTarget(nullptr);
    DrawMarkedText(context, true, 1.0, 1.0, 0.0);
    return MessageTest::Ink(MessageTest::Screen(400, 160));
}

TEST_F(MessageTest, RevealedCharactersPerFrameBySpeedAndFrameStep) {
    SetVersion(300);
    // A one-byte character counts one unit, a three-byte one two; F × speed / 30 units a frame.
    const struct {
        const char* Glyph;
        int Units, Count, Speed, Ticks;
    } cases[] = {
        {"H", 1, 12, 240, 1}, {"H", 1, 12, 60, 1}, {"H", 1, 12, 15, 1}, {"H", 1, 12, 45, 2},
        {"H", 1, 12, 75, 1},  {"Ｈ", 2, 6, 60, 1}, {"Ｈ", 2, 6, 60, 3}, {"Ｈ", 2, 6, 75, 2},
    };
    for (const auto& c : cases) {
        g_FrameTicks = c.Ticks;
        std::string text;
        for (int i = 0; i < c.Count; ++i) text += c.Glyph;
        Game_TextDrawContext context;
        Prepare(context, text);
        context.originX = 20, context.originY = 60;
        // The ink of one character, from the whole text drawn at once.
        VaVor::WipeDrawTarget(nullptr);
        DrawMarkedText(context, true, 1.0, 1.0, 0.0);
        const int whole = Ink(Screen(400, 160));
        ASSERT_EQ(whole % c.Count, 0) << c.Glyph;
        const int each = whole / c.Count;
        ASSERT_GT(each, 0);
        context.instant = false;
        context.speed = c.Speed;
        context.Reset();
        for (int frame = 1;; ++frame) {
            const int ink = TypeFrame(context);
            const std::int64_t units = std::int64_t{frame} * c.Ticks * c.Speed / 30;
            const std::int64_t shown = std::min<std::int64_t>(units / c.Units, c.Count);
            EXPECT_EQ(ink, shown * each)
                << c.Glyph << " speed " << c.Speed << " F " << c.Ticks << " frame " << frame;
            EXPECT_EQ(context.IsFullyRevealed(), shown == c.Count) << frame;
            if (shown == c.Count || frame > 200) break;
        }
    }
}

TEST_F(MessageTest, InstantSectionAppearsInTheFrameItIsReached) {
    SetVersion(300);
    Game_TextDrawContext context;
    Prepare(context, ExpandTextCodes("HH\\>HHHH\\<HH", -1, -1, 1));
    context.originX = 20, context.originY = 60;
    VaVor::WipeDrawTarget(nullptr);
    DrawMarkedText(context, true, 1.0, 1.0, 0.0);
    const int each = Ink(Screen(400, 160)) / 8;
    context.instant = false;
    context.speed = 30; // one unit a frame
    context.Reset();
    // The instant section and the marker that ends it take one frame: the next character shows
    // with them (the end marker's lead byte counted in the progress of the instant run).
    const int expected[] = {1, 2, 7, 8};
    for (int shown : expected) EXPECT_EQ(TypeFrame(context), shown * each);
    EXPECT_TRUE(context.IsFullyRevealed());
}

TEST_F(MessageTest, ShortWaitHoldsTheTextForSixteenTicks) {
    SetVersion(300);
    // Frames that show exactly "HH" of "HH\.HH" at one unit a tick: the frames before the wait
    // marker is reached, then 16 ticks of wait.
    const struct { int Ticks, HeldFrames; } cases[] = {{1, 17}, {2, 9}, {4, 4}};
    for (const auto& c : cases) {
        g_FrameTicks = c.Ticks;
        // The ink of one character (the wait stops even a text shown at once).
        Game_TextDrawContext one;
        Prepare(one, "H");
        one.originX = 20, one.originY = 60;
        VaVor::WipeDrawTarget(nullptr);
        DrawMarkedText(one, true, 1.0, 1.0, 0.0);
        const int each = Ink(Screen(400, 160));
        Game_TextDrawContext context;
        Prepare(context, ExpandTextCodes("HH\\.HH", -1, -1, 1));
        context.originX = 20, context.originY = 60;
        context.instant = false;
        context.speed = 30;
        context.Reset();
        int held = 0, last = 0;
        for (int frame = 0; frame < 40; ++frame) {
            last = TypeFrame(context);
            if (last == 2 * each) ++held;
        }
        EXPECT_EQ(held, c.HeldFrames) << "F " << c.Ticks;
        EXPECT_EQ(last, 4 * each);
    }
}

// The window's frame: its update, then its drawing (which sets what the markers ask for).
void WindowFrame(Game_MessageWindow& window) {
    window.UpdateFrame();
    VaVor::WipeDrawTarget(nullptr);
    window.Draw();
}

TEST_F(MessageTest, KeyWaitPausesUntilTheConfirmingInput) {
    SetVersion(300);
    Game_MessageWindow window;
    g_MessageWindow = &window;
    Prepare(window.text, "");
    window.text.instant = false;
    g_SystemState.MessageX = 20, g_SystemState.MessageY = 60;
    SetCommonEvent(0, {Cmd({101}, 0, {"HH\\!HH"}), Cmd({121, V + 5, 7, 0, OpFlags(0, 0)})});
    Game_EventRunner runner;
    StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
    RunFrames(runner, 1);
    for (int frame = 0; frame < 20; ++frame) WindowFrame(window);
    const int two = Ink(Screen(400, 160));
    EXPECT_GT(two, 0);
    EXPECT_TRUE(window.text.paused);
    EXPECT_TRUE(window.cursorVisible);
    EXPECT_EQ(g_RuntimeState.MessageAllShown, 0);
    // The confirming input ends the pause (and does not close the window); typing goes on.
    g_InputState.DecidePressed = 1;
    WindowFrame(window);
    g_InputState.DecidePressed = 0;
    EXPECT_FALSE(window.text.paused);
    EXPECT_TRUE(window.shown);
    for (int frame = 0; frame < 5; ++frame) WindowFrame(window);
    EXPECT_EQ(Ink(Screen(400, 160)), 2 * two);
    EXPECT_EQ(g_RuntimeState.MessageAllShown, 1);
    EXPECT_TRUE(runner.WindowWaitFlag);
    g_InputState.CancelPressed = 1;
    WindowFrame(window);
    g_InputState.CancelPressed = 0;
    EXPECT_FALSE(window.shown);
    RunFrames(runner, 1);
    EXPECT_EQ(Var(5), 7);
}

TEST_F(MessageTest, AutoCloseMarkerClosesOnceDrawn) {
    SetVersion(300);
    Game_MessageWindow window;
    g_MessageWindow = &window;
    Prepare(window.text, "");
    window.text.instant = false;
    SetCommonEvent(0, {Cmd({101}, 0, {"Bye\\^"}), Cmd({121, V + 5, 7, 0, OpFlags(0, 0)})});
    Game_EventRunner runner;
    StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
    RunFrames(runner, 1);
    // The marker takes effect in the drawing pass: updates alone never close the window.
    for (int frame = 0; frame < 10; ++frame) window.UpdateFrame();
    EXPECT_TRUE(window.shown);
    int frames = 0;
    while (window.shown && ++frames < 20) WindowFrame(window);
    EXPECT_FALSE(window.shown);
    EXPECT_LT(frames, 5);
    EXPECT_FALSE(runner.WindowWaitFlag);
    RunFrames(runner, 1);
    EXPECT_EQ(Var(5), 7);
}

TEST_F(MessageTest, DisplayDelayHoldsTheTextBack) {
    SetVersion(300);
    for (const int delay : {0, 1, 3}) {
        Game_MessageWindow window;
        Prepare(window.text, "");
        window.text.instant = false;
        g_SystemState.MessageWait = delay;
        g_SystemState.MessageX = 20, g_SystemState.MessageY = 60;
        g_RuntimeState.MessageText = "HHHH";
        g_RuntimeState.MessageDisplayDelay = delay;
        // The frame that opens the window and the frames of the delay show nothing; typing starts
        // in the frame after the text is placed.
        int firstInk = 0;
        for (int frame = 1; frame <= 10 && firstInk == 0; ++frame) {
            WindowFrame(window);
            if (Ink(Screen(400, 160)) > 0) firstInk = frame;
        }
        EXPECT_EQ(firstInk, delay + 2) << "delay " << delay;
        window.Close();
    }
}

} // namespace
