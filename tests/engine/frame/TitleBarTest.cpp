// The title bar: the plain title from its template, the frame-rate title, the update-time text of
// the debug title and the replay clock, each against texts written out by hand; and the caption
// that UpdateTitleBar sets in and outside a test play, read back from the window's record.

#include "frame/TitleBar.h"

#include "data/BasicGameInfo.h"
#include "data/GameIni.h"
#include "frame/PlayerStartup.h"
#include "frame/SceneHost.h"
#include "frame/TitleProcessing.h"
#include "world/RuntimeState.h"
#include "world/SystemState.h"

#include "VaChar.h"
#include "Windows/VaWindow.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include <gtest/gtest.h>

namespace {

// The messages as the code writes them.
class TitleBar : public testing::Test {
protected:
    void SetUp() override {
        language_ = g_UiLanguage;
        g_UiLanguage = 0;
    }
    void TearDown() override { g_UiLanguage = language_; }

private:
    std::int32_t language_ = 0;
};

TEST_F(TitleBar, PlainTitleFromTheTemplate) {
    BasicGameInfo info;
    info.Texts[TextGameTitle] = "Quest";
    info.Texts[TextTitleBarA] = " II";
    EXPECT_EQ(BuildPlainTitle(info, 0, ""), "Quest II　 　 F4:画面変更 / F8:情報変更");
    EXPECT_EQ(BuildPlainTitle(info, 1, ""), "Quest II　 【ソフトウェアモード】　 F4:画面変更 / F8:情報変更");
    info.Texts[TextTitleBarC] = "<TITLE>/<TITLE>";
    EXPECT_EQ(BuildPlainTitle(info, 0, ""), "Quest/Quest");
    // The game's replacement text takes the place of all of it.
    EXPECT_EQ(BuildPlainTitle(info, 1, "Chapter 2"), "Chapter 2");
}

TEST_F(TitleBar, FrameRateTitles) {
    EXPECT_EQ(BuildFrameRateTitle(58, 60, 0, true, false, false),
              "[描画FPS58/内部FPS60] [高スペック用/なめらか(F5で変更)]　 F8:情報変更");
    EXPECT_EQ(BuildFrameRateTitle(30, 59, 1, false, true, true),
              "[描画FPS30/内部FPS59] [中スペック用/ノーマル]　 F8:情報変更 / F9:カーソルロック[ON]");
    EXPECT_EQ(BuildFrameRateTitle(20, 61, 2, false, true, false),
              "[描画FPS20/内部FPS61] [低スペック用/ガクガク]　 F8:情報変更 / F9:カーソルロック[OFF]");
}

TEST_F(TitleBar, UpdateTimeTextAndItsBar) {
    const struct {
        std::int64_t Microseconds;
        std::string Expected;
    } cases[] = {
        {-5, "0.0ms"},
        {0, "0.0ms"},
        {5399, "5.3ms|||||"},
        // Ten bars, then a square at 12, 15, 18, 21, 24.
        {30000, "30.0ms||||||||||■■■■■"},
        // Past 25 a star at every multiple of 5, up to 21 symbols in all.
        {200000, "200.0ms||||||||||■■■■■★★★★★★"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildUpdateTimeText(c.Microseconds), c.Expected) << c.Microseconds;
}

TEST_F(TitleBar, ReplayClockAndFormats) {
    EXPECT_EQ(FormatReplayClock(216000 + 2 * 3600 + 3 * 60 + 59), "01:02:03");
    EXPECT_EQ(FormatReplayClock(0), "00:00:00");
    EXPECT_EQ(Int64Format("%I64d.%I64dms %d"), "%lld.%lldms %d");
}

int g_NowMs = 0;
int NowMs() {
    return g_NowMs;
}

class TitleBarUpdateTest : public testing::Test {
protected:
    void SetUp() override {
        savedFormat_ = VaVor::NarrowCharFormat;
        savedCharset_ = VaVor::CurrentCharsetIndex;
        VaVor::SetNarrowCodePage(VaVor::CHAR_FORMAT_UTF8);
        FramePacingClock clock = DefaultFramePacingClock();
        clock.NowMs = NowMs;
        SetFramePacingClock(&clock);
        g_NowMs = 1000;
        ResetTitleBar();
        info_ = g_BasicGameInfo;
        testPlay_ = g_TestPlay;
        mode_ = g_TitleInfoMode;
        g_BasicGameInfo.Texts[TextGameTitle] = "Quest";
        g_BasicGameInfo.Texts[TextTitleBarC] = "<TITLE>";
        language_ = g_UiLanguage;
        g_UiLanguage = 0;
    }
    void TearDown() override {
        SetFramePacingClock(nullptr);
        ResetTitleBar();
        g_BasicGameInfo = info_;
        g_TestPlay = testPlay_;
        g_TitleInfoMode = mode_;
        VaVor::NarrowCharFormat = savedFormat_;
        VaVor::CurrentCharsetIndex = savedCharset_;
        g_UiLanguage = language_;
    }
    static std::u16string Caption() { return VaVor::WindowState.WindowTitle; }

private:
    VaVor::CHAR_FORMAT savedFormat_{};
    VaVor::CHARSET_INDEX savedCharset_{};
    BasicGameInfo info_;
    int testPlay_ = 0;
    int mode_ = 0;
    std::int32_t language_ = 0;
};

TEST_F(TitleBarUpdateTest, TestPlayShowsTheFrameRateTextEveryFifthFrame) {
    g_TestPlay = 1;
    g_TitleInfoMode = 1;
    VaVor::ChangeWindowCaption("before");
    // Frames 1 to 4 of the second leave the caption; the fifth writes the debug title.
    for (int frame = 1; frame <= 4; ++frame) UpdateTitleBar();
    EXPECT_EQ(Caption(), u"before");
    UpdateTitleBar();
    EXPECT_TRUE(Caption().starts_with(u"FPS[描画0=")) << WideToUtf8String(Caption());
    EXPECT_NE(Caption().find(u"ms<"), std::u16string::npos);
    // A second later the drawn rate is the frames counted in it.
    g_NowMs = 2000;
    for (int frame = 0; frame < 5; ++frame) UpdateTitleBar();
    EXPECT_EQ(g_DrawnFrameRate, 6);
    EXPECT_EQ(g_SystemState.DrawnFps, 6);
    EXPECT_EQ(g_TitleInfoMode, 1);
}

TEST_F(TitleBarUpdateTest, PlainAndFrameRateTitlesOutsideTestPlay) {
    g_TestPlay = 0;
    g_TitleInfoMode = -10;
    UpdateTitleBar();
    EXPECT_EQ(Caption(), u"Quest");
    EXPECT_EQ(g_TitleInfoMode, 0);
    // The frame-rate title is written when asked for, then only when a figure changes.
    g_TitleInfoMode = 1;
    UpdateTitleBar();
    EXPECT_TRUE(Caption().starts_with(u"[描画FPS0/内部FPS")) << WideToUtf8String(Caption());
    VaVor::ChangeWindowCaption("unchanged");
    UpdateTitleBar();
    EXPECT_EQ(Caption(), u"unchanged");
    // Back to mode 0: the plain title once.
    g_TitleInfoMode = 0;
    UpdateTitleBar();
    EXPECT_EQ(Caption(), u"Quest");
    VaVor::ChangeWindowCaption("unchanged");
    UpdateTitleBar();
    EXPECT_EQ(Caption(), u"unchanged");
}

TEST_F(TitleBarUpdateTest, RefreshKeepsTheKindOfTitle) {
    g_TitleInfoMode = 0;
    MarkTitleBarForRefresh();
    EXPECT_EQ(g_TitleInfoMode, -10);
    g_TitleInfoMode = 1;
    MarkTitleBarForRefresh();
    EXPECT_EQ(g_TitleInfoMode, -11);
}

} // namespace
