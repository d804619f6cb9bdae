/*
 * Checks the startup screen's gauge width, fade opacity and window caption against tables of
 * hand-written results. The first two depend on their arguments alone; the caption also draws on
 * the game's texts and the current UI language, so its test fixes the language first.
 */
#include "frame/StartupScreen.h"

#include "data/BasicGameInfo.h"
#include "translation/MessageTranslation.h"

#include <gtest/gtest.h>

namespace {

// Japanese messages for the length of a test.
class JapaneseMessages {
public:
    JapaneseMessages() : saved_(g_UiLanguage.load()) { g_UiLanguage = 0; }
    // Puts back the language found at construction, so tests run later in the same process are not
    // left with 0.
    ~JapaneseMessages() { g_UiLanguage = saved_; }

private:
    std::int32_t saved_;
};

} // namespace

TEST(StartupScreenTest, GaugeWidthAndFades) {
    // The fill is v percent of the width, fraction dropped: 50 of 201 gives 100. It is not capped,
    // so 150 of 200 gives 300.
    const struct {
        int v, gaugeWidth, filled;
    } widths[] = {{0, 200, 0}, {100, 200, 200}, {50, 201, 100}, {1, 99, 0}, {150, 200, 300}, {199, 100, 199}};
    for (const auto& c : widths) EXPECT_EQ(StartupGaugeFillWidth(c.v, c.gaugeWidth), c.filled) << c.v;

    // Bit 1 of fades enables the fade for negative v, bit 2 the one above 100; -1 means no fade
    // applies. Opacity is the distance times 255 / 100, cut to a whole number: 190 gives 90 * 255
    // / 100 = 229.
    const struct {
        int v, fades, opacity;
    } fades[] = {
        {-100, 1, 255}, {-1, 1, 2},  {-50, 1, 127}, {-100, 2, -1}, {0, 3, -1},
        {100, 3, -1},   {101, 2, 2}, {190, 2, 229}, {190, 1, -1},  {199, 3, 252},
    };
    for (const auto& c : fades)
        EXPECT_EQ(StartupFadeOpacity(c.v, c.fades), c.opacity) << c.v << " " << c.fades;
}

TEST(StartupScreenTest, Captions) {
    const JapaneseMessages japanese;
    BasicGameInfo info;
    info.Text(TextGameTitle) = "Quest";
    info.Text(TextTitleBarA) = " II";

    const struct {
        int stage;
        std::string captionTemplate; // text 12 for stage -1, else text 11
        int softMode, flagBefore;
        std::string caption;
        int flagAfter;
    } cases[] = {
        // The start caption: the built-in template, <SOFT> always removed.
        {-1, "", 1, 0, "Quest II　 　 F4:画面変更 / F8:情報変更", 0},
        {-1, "<TITLE>-<SOFT>-<TITLE_PLUS>", 1, 0, "Quest-- II", 0},
        // The empty loading template shows the squares.
        {3, "", 0, 0, "起動中です、初期化処理を行っています ■ ■ ■ □   ", 1},
        {0, "", 1, 0, "起動中です、初期化処理を行っています □ □ □ □   【ソフトウェアモード】", 1},
        // A template without <GUAGE> shows none; with it, the squares.
        {2, "<TITLE> loading <SOFT>", 1, 0, "Quest loading 【ソフトウェアモード】", 0},
        {4, "<TITLE> <GUAGE>", 0, 0, "Quest ■ ■ ■ ■ ", 1},
    };
    for (const auto& c : cases) {
        info.Text(TextTitleBarC) = c.stage == -1 ? c.captionTemplate : "";
        info.Text(TextTitleBarB) = c.stage == -1 ? "" : c.captionTemplate;
        // Passed by reference: it turns 1 in the rows whose caption shows the squares and stays 0
        // in the others.
        int flag = c.flagBefore;
        EXPECT_EQ(BuildStartupCaption(c.stage, info, c.softMode, flag), c.caption) << c.stage;
        EXPECT_EQ(flag, c.flagAfter) << c.stage;
    }
}
