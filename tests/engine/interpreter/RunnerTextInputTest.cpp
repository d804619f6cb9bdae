// The string key input of a runner chain drawn over the game screen: only the innermost runner's
// input, in the colours of system database type 12 rows 10 to 12, at system values 40 and 41
// times the window scale, in the font mode of system value 42.

#include "../presentation/MessageTestSupport.h"

#include "interpreter/CommandDispatch.h"

#include "VaFont.h"
#include "VaTextInput.h"
#include "platform/gdi_text/GdiText.h"

#include <array>
#include <string>
#include <vector>

namespace {

using MessageTestSupport::MessageTest;

using VaGraphicsTest::TestFacePath;

class RunnerTextInputTest : public MessageTest {
protected:
    void SetUp() override {
        MessageTest::SetUp();
        savedDatabase_ = g_SystemDatabase;
        ASSERT_EQ(Win32::AddFontResourceExW(TestFacePath().c_str(), Win32::FR_PRIVATE, nullptr), 1);
        VaVor::ChangeDefaultFontFace("Zolk Test Sans", -1);
        VaVor::SetDefaultFontPixelSize(16);
        VaVor::CharInputState.FontHandle = -1;
        VaVor::SetDefaultKeyInputColors();
        // Text colours: rows 10, 11 and 12 of type 12 (the cell of -5 counts as 0).
        SetTextColours({250, 40, -5}, {0, 200, 0}, {0, 0, 200});
        handle_ = VaVor::CreateKeyInputHandle(20, 1, 0, 0);
        ASSERT_GT(handle_, 0);
        ASSERT_EQ(VaVor::SetKeyInputTextWide(u"HiH", handle_), 0);
        ASSERT_EQ(VaVor::ActivateKeyInput(handle_), 0);
        g_SystemState.KeyInputAntialias = 0;
        g_SystemState.KeyInputTextX = 10;
        g_SystemState.KeyInputTextY = 20;
    }
    void TearDown() override {
        VaVor::ReleaseAllKeyInputs();
        VaVor::SetDefaultKeyInputColors();
        VaVor::DeleteAllFonts();
        Win32::RemoveFontResourceExW(TestFacePath().c_str(), Win32::FR_PRIVATE, nullptr);
        g_SystemDatabase = savedDatabase_;
        MessageTest::TearDown();
    }
    static void SetTextColours(std::array<int, 3> a, std::array<int, 3> b, std::array<int, 3> c) {
        g_SystemDatabase = Game_Database();
        for (int type = 0; type < 12; ++type)
            DatabaseTest::AddType(g_SystemDatabase, "spare", {{2000, "x"}}, {}, {});
        std::vector<std::vector<std::int32_t>> rows(13, std::vector<std::int32_t>{255, 255, 255});
        rows[10] = {a[0], a[1], a[2]};
        rows[11] = {b[0], b[1], b[2]};
        rows[12] = {c[0], c[1], c[2]};
        DatabaseTest::AddType(g_SystemDatabase, "Text colours", {{1000, "R"}, {1001, "G"}, {1002, "B"}}, rows,
                              {});
    }
    static void Wipe() {
        VaVor::SelectDrawTarget(VaVor::DrawTargetBackScreen);
        VaVor::WipeDrawTarget(nullptr);
    }
    // The box of the pixels that are not black, and whether every one of them has the colour.
    struct Ink {
        int Count = 0, Left = 1 << 30, Top = 1 << 30;
        bool AllOf = true;
    };
    static Ink InkOf(std::uint32_t colour) {
        const VaGraphicsTest::Picture screen = Screen(160, 120);
        Ink ink;
        for (int y = 0; y < screen.Height; ++y)
            for (int x = 0; x < screen.Width; ++x) {
                const std::uint32_t p = screen.At(x, y);
                if (p == 0) continue;
                ++ink.Count;
                ink.Left = std::min(ink.Left, x);
                ink.Top = std::min(ink.Top, y);
                if (p != (colour & 0xFFFFFF)) ink.AllOf = false;
            }
        return ink;
    }
    Game_Database savedDatabase_;
    int handle_ = 0;
};

TEST_F(RunnerTextInputTest, OnlyTheInnermostRunnersInputIsDrawn) {
    const std::uint32_t colourA = VaVor::PackScreenColor(250, 40, 0);
    struct Case {
        const char* Name;
        int Depth;    // 0 the runner itself, 1 its child, 2 the grandchild
        int HandleAt; // the depth whose runner holds the input, -1 none
        bool Drawn;
    };
    const std::vector<Case> cases = {
        {"no input", 0, -1, false},
        {"the runner's own input", 0, 0, true},
        {"the child's input", 1, 1, true},
        {"the grandchild's input", 2, 2, true},
        {"an outer runner's input under a child", 1, 0, false},
        {"the child's input under a grandchild", 2, 1, false},
    };
    for (const Case& c : cases) {
        Game_EventRunner runner;
        Game_EventRunner* at = &runner;
        std::vector<Game_EventRunner*> chain = {at};
        for (int depth = 1; depth <= c.Depth; ++depth) {
            at->Children.emplace_back();
            at->Children.front().Parent = at;
            at = &at->Children.front();
            chain.push_back(at);
        }
        if (c.HandleAt >= 0) chain[static_cast<std::size_t>(c.HandleAt)]->StringInputHandle = handle_;
        // A font type and colours of before, which a runner that draws nothing leaves alone.
        VaVor::ChangeDefaultFontStyle(VaVor::DA_VIDOZOVA_EDGE);
        VaVor::SetDefaultKeyInputColors();
        const std::uint32_t textColourBefore = VaVor::CharInputState.Colors[0];
        Wipe();
        DrawRunnerTextInput(runner);
        const Ink ink = InkOf(colourA);
        if (c.Drawn) {
            EXPECT_GT(ink.Count, 20) << c.Name;
            EXPECT_TRUE(ink.AllOf) << c.Name << ": plain text and caret in colour A";
            EXPECT_EQ(VaVor::FontSys.DefaultType, VaVor::DA_VIDOZOVA_NORMAL) << c.Name;
        } else {
            EXPECT_EQ(ink.Count, 0) << c.Name;
            EXPECT_EQ(VaVor::FontSys.DefaultType, VaVor::DA_VIDOZOVA_EDGE) << c.Name;
            EXPECT_EQ(VaVor::CharInputState.Colors[0], textColourBefore) << c.Name;
        }
        // The fixture's input outlives the case's runners.
        for (Game_EventRunner* r : chain) r->StringInputHandle = 0;
    }
}

// System values 40 and 41 are game pixels: the input is drawn at them times the window scale.
TEST_F(RunnerTextInputTest, PlaceFollowsTheWindowScale) {
    Game_EventRunner runner;
    runner.StringInputHandle = handle_;
    Ink at[3];
    for (int scale = 1; scale <= 2; ++scale) {
        g_WindowScale = scale;
        Wipe();
        DrawRunnerTextInput(runner);
        at[scale] = InkOf(VaVor::PackScreenColor(250, 40, 0));
        EXPECT_GE(at[scale].Left, 10 * scale) << scale;
        EXPECT_GE(at[scale].Top, 20 * scale) << scale;
    }
    // The same text, moved by the extra (10, 20).
    EXPECT_EQ(at[2].Left - at[1].Left, 10);
    EXPECT_EQ(at[2].Top - at[1].Top, 20);
    EXPECT_EQ(at[2].Count, at[1].Count);
}

TEST_F(RunnerTextInputTest, FontModeAndColoursReadEveryFrame) {
    Game_EventRunner runner;
    runner.StringInputHandle = handle_;
    const std::vector<std::pair<std::int32_t, int>> modes = {
        {0, VaVor::DA_VIDOZOVA_NORMAL},
        {1, VaVor::DA_VIDOZOVA_ANTIALIASING_8X8},
        {2, VaVor::DA_VIDOZOVA_EDGE},
        {3, VaVor::DA_VIDOZOVA_ANTIALIASING_EDGE_8X8},
        {7, VaVor::DA_VIDOZOVA_ANTIALIASING_EDGE_8X8}, // not changed: the type set last stays
        {-1, VaVor::DA_VIDOZOVA_ANTIALIASING_EDGE_8X8},
    };
    for (const auto& [mode, type] : modes) {
        g_SystemState.KeyInputAntialias = mode;
        DrawRunnerTextInput(runner);
        EXPECT_EQ(VaVor::FontSys.DefaultType, type) << mode;
    }
    // A change of the colour table shows in the next frame.
    g_SystemState.KeyInputAntialias = 0;
    SetTextColours({10, 20, 30}, {0, 200, 0}, {0, 0, 200});
    Wipe();
    DrawRunnerTextInput(runner);
    const Ink ink = InkOf(VaVor::PackScreenColor(10, 20, 30));
    EXPECT_GT(ink.Count, 20);
    EXPECT_TRUE(ink.AllOf);
}

} // namespace
