// Golden images of text on screen, drawn in software with the installed Japanese gothic face and
// Latin face: a message that uses every text code (colours, fonts, sizes, edges, anti-aliasing,
// letter spacing, ruby, icons, images cut and animated, shadows, pen moves, line heights and
// spacing, alignment, speed, waits and pauses, values), and an open choice window with its frame,
// its cursor and its text. Also the handling of damaged markers and image items that name nothing.
#include "MessageTestSupport.h"

#include "presentation/ChoiceWindow.h"
#include "world/ImageGrids.h"

namespace {

using namespace InterpreterTest;
using MessageTestSupport::MessageTest;
using MessageTestSupport::SetWindowImages;

class TextGoldenTest : public MessageTest {
protected:
    void SetUp() override {
        MessageTest::SetUp();
        SetVersion(300);
        savedFolder_ = g_DataFolder;
        savedDb_ = g_SystemDatabase;
        savedNames_ = g_FontCache.fontNames;
        g_DataFolder = "TextData/";
        g_FontCache.fontNames = {"IPAGothic", "DejaVu Sans", "IPAGothic", "IPAGothic"};
        g_BasicGameInfo.Setting(SettingMessageLineSpacing) = 4;
        g_BasicGameInfo.Setting(SettingChoiceLineSpacing) = 6;
        g_BasicGameInfo.Setting(SettingCharacterSpacing) = 0;
        // A 16 × 16 icon and image with a frame of another colour, and a two-frame strip.
        ASSERT_TRUE(WriteImage("TextData/BasicData/icon.png", 16, 16, [](int x, int y) {
            return x == 0 || y == 0 || x == 15 || y == 15 ? 0xFFFFFFu : 0x30A030u;
        }));
        ASSERT_TRUE(WriteImage("TextData/Picture/star.png", 16, 16, [](int x, int y) {
            return (x / 4 + y / 4) % 2 == 0 ? 0xF0C020u : 0x2040C0u;
        }));
        ASSERT_TRUE(WriteImage("TextData/Picture/strip.png", 32, 16,
                               [](int x, int) { return x < 16 ? 0xC03030u : 0x30C0C0u; }));
        icon_ = VaVor::LoadImageFileToGraph("TextData/BasicData/icon.png", 0);
        g_FontCache.iconHandles = {0, icon_};
        g_FontCache.iconWidths = {0, 16};
        g_FontCache.iconHeights = {0, 16};
    }
    void TearDown() override {
        FreeAllImageGrids();
        VaVor::DiscardGraph(icon_);
        g_FontCache.iconHandles.clear();
        g_FontCache.iconWidths.clear();
        g_FontCache.iconHeights.clear();
        g_FontCache.fontNames = savedNames_;
        g_SystemDatabase = savedDb_;
        g_DataFolder = savedFolder_;
        MessageTest::TearDown();
    }
    // A colour table: white, red, green, blue, grey, then white up to the ruby row, 13, in yellow.
    static void Colours(Game_TextDrawContext& context) {
        context.coloursDirty = false;
        context.colours = {VaVor::PackScreenColor(255, 255, 255), VaVor::PackScreenColor(255, 80, 80),
                           VaVor::PackScreenColor(80, 255, 80), VaVor::PackScreenColor(96, 128, 255),
                           VaVor::PackScreenColor(128, 128, 128)};
        context.colours.resize(13, VaVor::PackScreenColor(255, 255, 255));
        context.colours.push_back(VaVor::PackScreenColor(255, 240, 120));
    }

private:
    std::string savedFolder_;
    Game_Database savedDb_;
    std::vector<std::string> savedNames_;
    int icon_ = -1;
};

TEST_F(TextGoldenTest, MessageWithEveryTextCode) {
    Var(5) = 42;
    Str(2) = "text";
    g_SystemState.FrameCounter = 15; // the strip shows its second frame
    g_SystemState.TextShadow = 0;
    g_SystemState.RubyFontSize = 10;
    const std::string source =
        "\\c[1]Red\\c[0] \\c[2]Green\\c[0] \\c[99]Last\\c[0] \\E Edge \\N \\A-Jagged\\A+ "
        "\\font[1]Face1\\font[0]\n"
        "\\f[16]small \\f[32]large\\f[24] \\f+[-8]minus\\f+[8] \\-[3]tight\\-[0] \\r[Base,ruby] "
        "\\r[漢字,かんじ]\n"
        "\\i[1]\\iS[1]\\isize[50]\\i[1]\\isize[100] \\img[Picture/star.png]"
        "\\imgS[<CUT/X0-8/Y0-8>Picture/star.png] \\img[<ANIME/X0002/Y0001/0010>Picture/strip.png]\n"
        "\\sh+Shadow\\sh- \\cS[1]\\sh+Red shadow\\sh-\\cS[-1] \\wE[3]\\cE[3]Wide edge\\N\\cE[-1]\n"
        "\\mx[12]moved\\my[6]down\\my[-6] \\ax[420]at 420\n"
        "V5=\\v[5] S2=\\s[2] sys8=\\sys[8] \\\\ \\z \\>fast\\< \\sp[60]slow\\sp[0] wait\\. pause\\!on\n"
        "\\m[40]tall line\\space[20]\n"
        "\\bx[24]<C>centred ところ\n"
        "<R>right\n"
        "<L>left\\ay[330]at y 330\\^";
    Game_TextDrawContext context;
    Colours(context);
    context.sourceText = ExpandTextCodes(source, -1, 0, 1);
    context.originX = 8, context.originY = 8;
    context.instant = true;
    context.MeasureMarkedText(nullptr, nullptr);
    // Drawn as a window would: a pause is confirmed and a wait runs out until all is shown.
    VaVor::ChooseBlendMode(0, 255);
    for (int pass = 0; pass < 10; ++pass) {
        VaVor::WipeDrawTarget(nullptr);
        DrawMarkedText(context, true, 1.0, 1.0, 0.0);
        if (!context.paused && context.waitCounter <= 0) break;
        context.paused = false;
        context.waitCounter = 0;
    }
    EXPECT_TRUE(context.IsFullyRevealed());
    EXPECT_TRUE(context.endWithoutWait);
    EXPECT_TRUE(g_Reports.empty());
    EXPECT_TRUE(g_RuntimeState.LastErrorText.empty());
    VaGraphicsTest::ExpectMatchesGolden(Crop(Screen(), 0, 0, 640, 360), "message_every_code",
                                        VaGraphicsTest::GoldenFolder("engine/presentation"));
}

TEST_F(TextGoldenTest, OpenChoiceWindow) {
    // The frame: 8 × 8 pieces, corners bright, edges lighter than the dark centre; the cursor: two
    // frames of 4 × 4 pieces, light edges round a warm centre.
    ASSERT_TRUE(WriteImage("TextData/frame.png", 24, 24, [](int x, int y) {
        const bool edgeX = x < 8 || x >= 16, edgeY = y < 8 || y >= 16;
        if (edgeX && edgeY) return 0xE0E0F0u;
        if (edgeX || edgeY) return (x + y) % 2 == 0 ? 0x8080C0u : 0x6060A0u;
        return 0x202050u;
    }));
    ASSERT_TRUE(WriteImage("TextData/cursor.png", 12, 24, [](int x, int y) {
        const int py = y % 12;
        const bool centre = x >= 4 && x < 8 && py >= 4 && py < 8;
        return centre ? (y < 12 ? 0xC08020u : 0xC04020u) : 0xF0E0A0u;
    }));
    SetWindowImages("frame.png", "cursor.png", 2);
    g_SystemState.ChoiceMarginX = 10;
    g_SystemState.ChoiceMarginY = 8;
    g_SystemState.ChoiceX = 160;
    g_SystemState.ChoiceY = 40;
    Game_ChoiceWindow window;
    ASSERT_TRUE(window.skinLoaded);
    ASSERT_TRUE(window.cursorLoaded);
    Colours(window.text);
    g_ChoiceWindow = &window;
    SetCommonEvent(0, {Cmd({102, 3 | 2 << 4}, 0, {"Yes", "No", "\\c[1]Maybe later"}), Cmd({499})});
    Game_EventRunner runner;
    StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
    RunFrames(runner, 1);
    for (int frame = 0; frame < 12; ++frame) {
        window.UpdateFrame();
        window.Draw();
    }
    g_InputState.Direction8Repeat = 2;
    window.UpdateFrame();
    g_InputState = Game_InputState();
    ASSERT_EQ(window.opacity, 255);
    ASSERT_EQ(window.selection, 1);
    VaVor::WipeDrawTarget(nullptr);
    window.Draw();
    std::int32_t rect[4];
    window.FrameRect(rect);
    VaGraphicsTest::ExpectMatchesGolden(
        Crop(Screen(), rect[0] - 4, rect[1] - 4, rect[2] - rect[0] + 8, rect[3] - rect[1] + 8),
        "choice_window", VaGraphicsTest::GoldenFolder("engine/presentation"));
    window.Close();
}

TEST_F(TextGoldenTest, DamagedMarkersAndImagesThatNameNothing) {
    // A marker whose size reaches past the text ends the walk; the text before it is drawn.
    Game_TextDrawContext damaged;
    Prepare(damaged, std::string("HH") + "\x01\x7F\x02" + "HH");
    damaged.originX = 20, damaged.originY = 20;
    damaged.MeasureMarkedText(nullptr, nullptr);
    DrawMarkedText(damaged, true, 1.0, 1.0, 0.0);
    EXPECT_EQ(damaged.lineWidths.size(), 1u);
    const int two = Ink(Screen());
    EXPECT_GT(two, 0);
    // A missing image is reported once for the text, and draws and advances nothing; a cut outside
    // the image and frames of no pixel draw nothing either.
    VaVor::WipeDrawTarget(nullptr);
    Game_TextDrawContext images;
    Prepare(images, ExpandTextCodes("HH\\img[Picture/none.png]\\img[<CUT/X40-60/Y0-8>Picture/star.png]"
                                    "\\img[<ANIME/X0100/Y0001/0001>Picture/star.png]\\img[]HH",
                                    -1, 0, 1));
    images.originX = 20, images.originY = 20;
    g_RuntimeState.LastErrorText.clear();
    for (int frame = 0; frame < 3; ++frame) {
        images.MeasureMarkedText(nullptr, nullptr);
        DrawMarkedText(images, true, 1.0, 1.0, 0.0);
    }
    EXPECT_EQ(images.failedImages, std::vector<std::string>{"Picture/none.png"});
    EXPECT_NE(g_RuntimeState.LastErrorText.find("Picture/none.png"), std::string::npos);
    // The report drew its box: the text alone once more.
    VaVor::WipeDrawTarget(nullptr);
    DrawMarkedText(images, true, 1.0, 1.0, 0.0);
    int left = 0, right = 0;
    EXPECT_EQ(Columns(Screen(), &left, &right), 2 * two);
    // Only the four characters advance the pen.
    Game_TextDrawContext plain;
    Prepare(plain, "HHHH");
    plain.MeasureMarkedText(nullptr, nullptr);
    EXPECT_EQ(images.lineWidths, plain.lineWidths);
}

} // namespace
