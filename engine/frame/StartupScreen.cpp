/*
 * Shows progress while the game starts, once as a picture with a filling gauge and once as text in
 * the window caption. DrawStartupGauge turns one number into a load, a release or a drawn picture,
 * and g_StartupScreen carries the image handles and sizes between those calls. The load call has
 * to come before the drawing calls, because an image whose handle is still -1 is simply left out
 * of the picture. UpdateWindowTitle works without the images: it builds a caption from the basic
 * game info or a built-in text, and shares only TitleGaugeFlag with the rest of the state.
 */
#include "frame/StartupScreen.h"

#include "data/BasicGameInfo.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"
#include "data/GameIni.h"
#include "data/TextEncoding.h"
#include "frame/PlayerStartup.h"
#include "translation/MessageTranslation.h"

#include "VaFont.h"
#include "VaImage.h"
#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

StartupScreenState g_StartupScreen;

namespace {

constexpr char kLightMarker[] = "<LIGHT>";

// The first "%s" of format replaced by argument.
std::string FormatOneArgument(std::string format, const std::string& argument) {
    const std::size_t at = format.find("%s");
    if (at != std::string::npos) format.replace(at, 2, argument);
    return format;
}

// Loads a start-up image from the data folder and measures it; on failure its name goes to
// errorText.
void LoadStartupImage(const std::string& path, const std::string& name, int& graph, int& width, int& height,
                      std::string& errorText) {
    graph = VaVor::LoadImageFileToGraph(path.c_str(), 0);
    if (graph < 0) {
        // Every failure becomes -1, the value the drawing and release code tests against; width
        // and height keep their old values. The message is appended, so both images can fail and
        // both names appear.
        graph = -1;
        errorText +=
            WithUnreadableFileNote(FormatOneArgument(TranslateUiText(u"%s が見つかりません"), name), path);
        errorText += "\r\n\r\n";
        return;
    }
    VaVor::MeasureGraph(graph, &width, &height);
}

void LoadStartupImages() {
    StartupScreenState& screen = g_StartupScreen;
    std::string errorText;
    const std::string& backgroundName = g_BasicGameInfo.Text(TextGaugeImageA);
    if (!backgroundName.empty())
        LoadStartupImage(g_DataFolder + backgroundName, backgroundName, screen.BackgroundGraph,
                         screen.BackgroundWidth, screen.BackgroundHeight, errorText);
    const std::string& gaugeName = g_BasicGameInfo.Text(TextGaugeImageB);
    if (!gaugeName.empty()) {
        std::string path = g_DataFolder + gaugeName;
        // The marker only selects additive drawing. It is cut from the path before loading, while
        // the error text still shows the name as it was configured.
        if (FindInMarkedText(path, kLightMarker, 0) >= 0) {
            screen.GaugeBlend = 1;
            path = ReplaceAllText(path, kLightMarker, "");
        }
        LoadStartupImage(path, gaugeName, screen.GaugeGraph, screen.GaugeWidth, screen.GaugeHeight,
                         errorText);
    }
    // A failed image does not stop start-up: the names are printed, the code waits 1.5 seconds and
    // then goes on with whatever did load.
    if (!errorText.empty()) {
        VaVor::SetDefaultFontPixelSize(14);
        VaVor::PrintText(10, 120, errorText.c_str(), VaVor::PackScreenColor(255, 255, 255), 0);
        VaVor::WaitMs(1500);
    }
}

void ReleaseStartupImages() {
    StartupScreenState& screen = g_StartupScreen;
    if (screen.BackgroundGraph >= 0) VaVor::DiscardGraph(screen.BackgroundGraph);
    if (screen.GaugeGraph >= 0) VaVor::DiscardGraph(screen.GaugeGraph);
    // Resetting the handles keeps a second release from discarding the same graph twice and makes
    // later drawing calls skip the images.
    screen.BackgroundGraph = -1;
    screen.GaugeGraph = -1;
    screen.GaugeWidth = 0;
    screen.GaugeHeight = 0;
}

void DrawStartupPicture(int v) {
    const StartupScreenState& screen = g_StartupScreen;
    const int scale = g_WindowScale;
    VaVor::WipeDrawTarget(nullptr);
    VaVor::ChooseBlendMode(1, 255);
    if (screen.BackgroundGraph >= 0)
        VaVor::PaintGraphStretched(0, 0, screen.BackgroundWidth * scale, screen.BackgroundHeight * scale,
                                   screen.BackgroundGraph, 1);
    // Negative v belongs to the fade in, so the gauge first appears at v = 0.
    if (screen.GaugeGraph >= 0 && v >= 0) {
        VaVor::ChooseBlendMode(screen.GaugeBlend == 1 ? 2 : 1, 255);
        const int filled = StartupGaugeFillWidth(v, screen.GaugeWidth);
        const int x = g_BasicGameInfo.Value(ValueGaugeA);
        const int y = g_BasicGameInfo.Value(ValueGaugeB);
        // Source and target are cut to the same filled width, so the gauge is uncovered from the
        // left and not squeezed. Position and size are in unscaled pixels and are multiplied by
        // the window scale here.
        VaVor::PaintGraphPartStretched(x * scale, y * scale, (x + filled) * scale,
                                       (y + screen.GaugeHeight) * scale, 0, 0, filled, screen.GaugeHeight,
                                       screen.GaugeGraph, 1);
    }
    const int opacity = StartupFadeOpacity(v, g_BasicGameInfo.Setting(SettingStartupFades));
    // Drawn last so that the black box dims the background and the gauge together.
    if (opacity >= 0) {
        VaVor::ChooseBlendMode(1, opacity);
        VaVor::PaintBox(0, 0, g_ScreenWidth, g_ScreenHeight, VaVor::PackScreenColor(0, 0, 0), 1);
    }
    VaVor::PresentFrame();
}

} // namespace

int StartupGaugeFillWidth(int v, int gaugeWidth) {
    // Integer division rounds down: v = 33 with a gauge 50 pixels wide gives 1650 / 100 = 16
    // pixels.
    return v * gaugeWidth / 100;
}

int StartupFadeOpacity(int v, int fadeBits) {
    // Runs from 255 at v = -100 towards 0; v = -50 gives 12750 / 100 = 127. The fade out on the
    // next line mirrors it, with v = 150 also giving 127. From 0 to 100 there is no overlay.
    if (v < 0 && (fadeBits & 1) != 0) return v * -255 / 100;
    if (v > 100 && (fadeBits & 2) != 0) return (v - 100) * 255 / 100;
    return -1;
}

void DrawStartupGauge(int v) {
    // Both special values lie below -100, so they have to be handled before the range check drops
    // them.
    if (v == kStartupGaugeRelease) {
        ReleaseStartupImages();
        return;
    }
    if (v == kStartupGaugeLoad) {
        LoadStartupImages();
        return;
    }
    if (v < -100 || v > 199) return;
    DrawStartupPicture(v);
}

std::string BuildStartupCaption(int stage, const BasicGameInfo& info, int softMode, int& titleGaugeFlag) {
    const std::string& title = info.Text(TextGameTitle);
    const std::string& suffix = info.Text(TextTitleBarA);
    auto replaceTitles = [&](std::string text) {
        // The suffix goes in first, so a title placeholder inside the suffix text is filled in by
        // the next replacement.
        text = ReplaceAllText(text, "<TITLE_PLUS>", suffix);
        return ReplaceAllText(text, "<TITLE>", title);
    };
    if (stage == -1) {
        std::string caption = info.Text(TextTitleBarC);
        if (caption.empty())
            caption = TranslateUiText(u"<TITLE><TITLE_PLUS>　 <SOFT>　 F4:画面変更 / F8:情報変更");
        return ReplaceAllText(replaceTitles(caption), "<SOFT>", "");
    }

    const std::string softText = softMode >= 1 ? TranslateUiText(u"【ソフトウェアモード】") : "";
    std::string caption = info.Text(TextTitleBarB);
    // A template from the game info shows the gauge only if it contains the placeholder; the
    // built-in text below always has it.
    if (!caption.empty()) {
        caption = ReplaceAllText(replaceTitles(caption), "<SOFT>", softText);
        if (caption.find("<GUAGE>") != std::string::npos) titleGaugeFlag = 1;
    } else {
        caption =
            std::string(TranslateUiText(u"起動中です、初期化処理を行っています")) + " <GUAGE>" + "  <SOFT>";
        titleGaugeFlag = 1;
    }
    if (titleGaugeFlag == 1) {
        std::string gauge;
        // Stage 2 gives two filled and two empty squares, stage 4 four filled ones. If the flag is
        // still set from an earlier call but the template has no gauge placeholder, the
        // replacement finds nothing and the caption stays as it is.
        for (int i = 0; i < stage; ++i) gauge += TranslateUiText(u"■ ");
        for (int i = stage; i < 4; ++i) gauge += TranslateUiText(u"□ ");
        caption = ReplaceAllText(caption, "<GUAGE>", gauge);
        caption = ReplaceAllText(caption, "<SOFT>", softText);
    }
    return caption;
}

void UpdateWindowTitle(int stage) {
    const std::string caption = BuildStartupCaption(stage, g_BasicGameInfo, g_GameIniSettings.SoftModeFlag,
                                                    g_StartupScreen.TitleGaugeFlag);
    VaVor::ChangeWindowCaption(caption.c_str());
    // Start-up is busy between the loading stages, so each of them also lets the window handle its
    // waiting messages.
    if (stage != -1) VaVor::PumpMessages();
}
