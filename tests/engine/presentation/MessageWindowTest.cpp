// Messages: the text drawing context's rules, the marked-text renderer's measuring and drawing
// with the engine's fonts, and the message command with the message window that holds its
// runner. The library runs headless (software drawing) for the fonts.
#include "../../Library/Main/VaGraphicsTestSupport.h"
#include "../interpreter/InterpreterTestSupport.h"

#include "data/BasicGameInfo.h"
#include "frame/InputPolling.h"
#include "presentation/FontCache.h"
#include "presentation/MessageWindow.h"
#include "presentation/PresentationServices.h"
#include "presentation/TextCodes.h"
#include "world/SystemState.h"

#include "VaFont.h"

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

// The renderer and the window with the library running.
class MessageTest : public InterpreterFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(VaGraphicsTest::StartLibraryOnce());
        InterpreterFixture::SetUp();
        g_FontCache.Clear();
        g_FontCache.antiAliasDefault = 1;
        g_FontCache.renderScalePercent = 100;
        g_SystemState.BaseFontSize = 24;
        g_InputState = Game_InputState();
        VaVor::SelectDrawTarget(VaVor::DrawTargetBackScreen);
        VaVor::SetBackgroundColour(0, 0, 0, 0);
        VaVor::WipeDrawTarget(nullptr);
    }
    void TearDown() override {
        g_RuntimeState = Game_RuntimeState();
        g_FontCache.Clear();
        InterpreterFixture::TearDown();
    }
    // A context with a white colour table (no system database here).
    static void Prepare(Game_TextDrawContext& context, const std::string& text) {
        context.sourceText = text;
        context.coloursDirty = false;
        context.colours = {VaVor::PackScreenColor(255, 255, 255), VaVor::PackScreenColor(255, 0, 0)};
        context.instant = true;
    }
    // The box of the pixels that are not black on the back screen.
    static VaGraphicsTest::Picture Screen() {
        VaGraphicsTest::Picture picture;
        const VaVor::RECT area{0, 0, 640, 480};
        VaVor::BASEIMAGE mapped;
        if (VaVor::ReadDrawTargetPixels(&area, &mapped, VaVor::DrawTargetBackScreen, 0, 0, 1, 0) < 0)
            return picture;
        picture.Width = 640, picture.Height = 480;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                std::uint32_t v = 0;
                std::memcpy(&v, static_cast<unsigned char*>(mapped.Pixels) + y * mapped.Pitch + x * 4, 4);
                picture.Pixels.push_back(v & 0xFFFFFF);
            }
        VaVor::EndDrawTargetPixelAccess();
        return picture;
    }
    static int Columns(const VaGraphicsTest::Picture& p, int* left, int* right) {
        int count = 0;
        *left = 640, *right = -1;
        for (int y = 0; y < p.Height; ++y)
            for (int x = 0; x < p.Width; ++x)
                if (p.At(x, y) != 0) *left = std::min(*left, x), *right = std::max(*right, x), ++count;
        return count;
    }
};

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

} // namespace
