/*
 * Counts drawn frames per second and keeps the window caption in line with g_TitleInfoMode. Mode 0
 * is the plain title and mode 1 the information title, which is a debug line in test play and a
 * frame-rate line otherwise. The values -10 and -11 are one-time requests to write the caption
 * again; MarkTitleBarForRefresh sets them and UpdateTitleBar turns them back into 0 and 1.
 * UpdateTitleBar also draws the replay clock and, in test play while F8 is held, the debug overlay
 * onto the current frame. What has to last between frames is kept in g_Title, while the public
 * text builders work from their arguments alone.
 */
#include "frame/TitleBar.h"

#include "data/BasicGameInfo.h"
#include "data/GameDatabase.h"
#include "data/GameIni.h"
#include "data/InputReplay.h"
#include "data/TextEncoding.h"
#include "frame/FrameRate.h"
#include "frame/FunctionKeys.h"
#include "frame/InputPolling.h"
#include "frame/PlayerStartup.h"
#include "frame/SceneHost.h"
#include "frame/TitleProcessing.h"
#include "interpreter/InterpreterServices.h"
#include "interpreter/ParallelCommonEvents.h"
#include "presentation/PresentationServices.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"
#include "world/WorldServices.h"

#include "VaFont.h"
#include "VaGraphics.h"
#include "VaImage.h"
#include "VaInput.h"
#include "Windows/VaWindow.h"

#include <algorithm>
#include <cstdio>
#include <set>

// Frames counted in the last completed second; it stays 0 after a reset until the first second is
// over.
std::int32_t g_DrawnFrameRate = 0;

namespace {

constexpr int CommandSampleCount = 5;
// The most symbols of the update-time bar.
constexpr int UpdateBarLimit = 21;
// Switch byte of F5 in the basic settings: its hint shows in the frame-rate title.

struct TitleBarState {
    // Lets the first update take the current tick as the start of the second; measured from 0, the
    // elapsed time would be meaningless.
    bool Started = false;
    // The mode as it stood at the end of the last update, which shows a switch made elsewhere
    // between two updates.
    std::int32_t LastShownMode = 0;
    std::int32_t Counter = 0; // drawn frames of the current second
    int SecondStartMs = 0;
    // What the frame-rate title showed last, outside test play.
    std::int32_t ShownDrawnRate = -1;
    // Together with the drawn rate and the skip level, this lets the caption be set only when one
    // of its numbers has changed.
    std::int32_t ShownInternalRate = -1;
    std::int32_t ShownFrameSkip = -1;
    std::int32_t CommandSamples[CommandSampleCount] = {};
    int CommandIndex = 0;
};

TitleBarState g_Title;

// Any level other than 0 and 1 gets the text of the strongest skipping, as in the debug title.
const char* FrameSkipText(int level) {
    if (level == 0) return TranslateUiText(u"高スペック用/なめらか");
    if (level == 1) return TranslateUiText(u"中スペック用/ノーマル");
    return TranslateUiText(u"低スペック用/ガクガク");
}

// The debug title of a test play.
std::string BuildDebugTitle(int mouseX, int mouseY) {
    std::int64_t longest = 0;
    // The title shows the slowest of the recorded updates and not their average, so that a single
    // slow frame stands out.
    for (std::uint64_t time : g_FrameUpdateTimes)
        longest = std::max(longest, static_cast<std::int64_t>(time));
    const std::string updateText = BuildUpdateTimeText(longest);

    // A ring of the last five step counts, of which the largest is shown. A short peak thus stays
    // readable for five debug titles before it is overwritten.
    g_Title.CommandSamples[g_Title.CommandIndex] = g_CommandStepCount;
    g_Title.CommandIndex = (g_Title.CommandIndex + 1) % CommandSampleCount;
    std::int32_t commands = 0;
    for (std::int32_t sample : g_Title.CommandSamples) commands = std::max(commands, sample);

    const int level = g_GameIniSettings.FrameSkip;
    const char* levelWord = level == 0 ? "NoSkip" : level == 1 ? "Skipx2" : "Skipx3";
    // Mouse positions are shown in unscaled game pixels. A scale below 2 counts as 1, which also
    // rules out a division by zero.
    const int scale = g_WindowScale < 2 ? 1 : g_WindowScale;
    const auto drawUs = static_cast<std::int64_t>(g_FrameDrawTime);
    // The arguments must match the placeholders of the translated template in number, order and
    // type. Tenths are cut and not rounded: 16650 microseconds show as 16.6, and 12345 commands as
    // 12.3k.
    return FormatText(
        Int64Format(
            TranslateUiText(u"FPS[描画%d=%I64d.%I64dms<%s>/内部%d]ﾏｳｽX%d Y%d/ｽﾌﾟﾗｲﾄ%d枚 [(%d.%dk)Ev処理]=%s"))
            .c_str(),
        g_DrawnFrameRate, static_cast<long long>(drawUs / 1000), static_cast<long long>(drawUs % 1000 / 100),
        levelWord, CountFrameRate(0), mouseX / scale, mouseY / scale, VaVor::CountGraphHandles(),
        commands / 1000, commands % 1000 / 100, updateText.c_str());
}

// One runner of the overlay's chain: "<Ev1 ｺﾓﾝ2 5行>".
std::string RunnerEntry(const Game_EventRunner& runner) {
    // An id of -1 means that the runner has no map event or no common event; its label and number
    // are then left empty.
    const std::string mapEvent = runner.MapEventId != -1 ? std::to_string(runner.MapEventId) : std::string();
    const std::string common =
        runner.CommonEventId != -1 ? std::to_string(runner.CommonEventId) : std::string();
    // A runner with a child shows the line before its stored one, so a stored 6 appears as 5; the
    // last runner of the chain shows its line unchanged.
    const int line = runner.Children.empty() ? runner.Line : runner.Line - 1;
    return FormatText(TranslateUiText(u"<%s%s%s%s %d行>"), runner.MapEventId != -1 ? "Ev" : "",
                      mapEvent.c_str(), runner.CommonEventId != -1 ? TranslateUiText(u" ｺﾓﾝ") : "",
                      common.c_str(), line);
}

// The debug overlay of a test play while F8 is held.
void DrawDebugOverlay() {
    const unsigned int white = VaVor::PackScreenColor(255, 255, 255);
    const unsigned int heading = VaVor::PackScreenColor(255, 120, 120);
    // The tint is set back to white so that a colour left over from earlier drawing does not
    // change the overlay. The half-transparent black box then darkens the game picture behind the
    // text.
    VaVor::SetDrawTint(255, 255, 255);
    VaVor::ChooseBlendMode(1, 180);
    VaVor::PaintBox(0, 0, g_ScreenWidth, g_ScreenHeight, VaVor::PackScreenColor(0, 0, 0), 1);
    VaVor::ChooseBlendMode(0, 255);
    SetDebugTextFont();

    // The picture images in use, by file name.
    std::set<std::string> images;
    // The set keeps each file name once, so three pictures that share a file count as one image.
    // String pictures and missing images have no file to list.
    for (const Game_PictureEntry& entry : g_PictureList.Entries)
        if (!entry.IsStringPicture && !entry.ImageMissing && !entry.SourceName.empty())
            images.insert(entry.SourceName);
    VaVor::PrintText(
        0, 0,
        FormatText(TranslateUiText(u"[デバッグデータ]　　[ピクチャ %d(画像数%d)] ｽﾌﾟﾗｲﾄ数 %d / [音声数 %d]"),
                   g_PictureList.Count(), static_cast<int>(images.size()), VaVor::CountGraphHandles(),
                   g_SoundManager.CountLoaded())
            .c_str(),
        white, 0);

    VaVor::PrintText(0, 22, TranslateUiText(u"[実行中並列コモン]"), heading, 0);
    int x = 120, y = 22;
    for (const ParallelCommonRunner& parallel : g_CurrentMap.ParallelRunners) {
        if (!parallel.Runner.has_value()) continue;
        VaVor::PrintText(
            x, y, FormatText("%d(%d),", parallel.CommonEventNumber, parallel.Runner->Line).c_str(), white, 0);
        x += 60;
        // With a screen 320 wide, entries stand at 120, 180 and 240; the next x of 300 is past
        // 270, so a new row starts at 0. The first row begins at 120 to leave room for the
        // heading.
        if (x > g_ScreenWidth - 50) {
            x = 0;
            y += 12;
        }
    }

    y += 15;
    VaVor::PrintText(0, y, TranslateUiText(u"[実行中イベント]"), heading, 0);
    if (IsRunnerActive(g_MainEventRunner)) {
        std::string text;
        int inRow = 0;
        int rowX = 120;
        // Follows the first child at each level, from the main runner down to the innermost one.
        for (const Game_EventRunner* runner = &g_MainEventRunner; runner != nullptr;
             runner = runner->Children.empty() ? nullptr : &runner->Children.front()) {
            if (!text.empty()) text += " -> ";
            text += RunnerEntry(*runner);
            // Four runners make a row. The text is emptied after each row, so a new row does not
            // begin with an arrow; nine runners give rows of four, four and one.
            if (++inRow == 4) {
                VaVor::PrintText(rowX, y, text.c_str(), white, 0);
                text.clear();
                inRow = 0;
                rowX = 10;
                y += 12;
            }
        }
        // Prints the last row when it has fewer than four runners.
        if (!text.empty()) VaVor::PrintText(rowX, y, text.c_str(), white, 0);
    }

    y += 22;
    VaVor::PrintText(0, y, TranslateUiText(u"[読込ピクチャ]"), heading, 0);
    // y moves down before each name is drawn, so the first one lands below the heading and y ends
    // on the last line used.
    for (const std::string& image : images) VaVor::PrintText(0, y += 12, image.c_str(), white, 0);
    y += 12;
    VaVor::PrintText(0, y, TranslateUiText(u"[読込サウンド]"), heading, 0);
    // Sounds from the database are stored by row, so the name is looked up, with kind 0 using
    // number 1 and so on. The sounds in the next loop are already stored under their names.
    for (int kind = 0; kind < SoundKindCount; ++kind)
        for (const auto& [row, handle] : g_SoundManager.LoadedSlots[static_cast<std::size_t>(kind)])
            VaVor::PrintText(0, y += 12, g_SystemDatabase.ReadDbString(kind + 1, row, 0).c_str(), white, 0);
    for (const auto& group : g_SoundManager.FileSounds)
        for (const auto& [name, handle] : group) VaVor::PrintText(0, y += 12, name.c_str(), white, 0);

    // This list has its own column and its own y, independent of how long the lists on the left
    // grow.
    VaVor::PrintText(320, 62, TranslateUiText(u"[読込スプライト]"), heading, 0);
    int gridY = 76;
    for (const std::string& name : g_ImageGridRegistry.Names) {
        VaVor::PrintText(320, gridY, name.c_str(), white, 0);
        gridY += 12;
    }

    VaVor::ChooseBlendMode(1, 120);
    // Painted after the lists, so list lines that reach below y = 300 are dimmed and the picture
    // numbers stay readable on top.
    VaVor::PaintBox(0, 300, g_ScreenWidth, g_ScreenHeight, VaVor::PackScreenColor(0, 0, 0), 1);
    VaVor::ChooseBlendMode(0, 255);
    int numberX = 0, numberY = 322;
    for (std::int32_t index = 0; index < g_PictureList.Count(); ++index) {
        VaVor::PrintText(
            numberX, numberY,
            FormatText("%d,", g_PictureList.Entries[static_cast<std::size_t>(index)].Number).c_str(), white,
            0);
        numberX += 60;
        if (index > 0 && index % 10 == 0) {
            numberX = 0;
            numberY += 12;
        }
    }
}

} // namespace

std::string Int64Format(const char* format) {
    // The templates use the Microsoft spelling for 64-bit numbers; the standard one matches the
    // long long arguments that are passed.
    return ReplaceAllText(format, "%I64d", "%lld");
}

std::string BuildPlainTitle(const BasicGameInfo& info, int softModeFlag, const std::string& replacement) {
    // A replacement title is used exactly as given, without filling in placeholders.
    if (!replacement.empty()) return replacement;
    std::string title = info.Text(TextTitleBarC);
    if (title.empty()) title = TranslateUiText(u"<TITLE><TITLE_PLUS>　 <SOFT>　 F4:画面変更 / F8:情報変更");
    // The title goes in before the suffix here, so a title placeholder inside the suffix text
    // stays as it is.
    title = ReplaceAllText(title, "<TITLE>", info.Text(TextGameTitle));
    title = ReplaceAllText(title, "<TITLE_PLUS>", info.Text(TextTitleBarA));
    return ReplaceAllText(title, "<SOFT>",
                          softModeFlag >= 1 ? TranslateUiText(u"【ソフトウェアモード】") : "");
}

std::string BuildFrameRateTitle(int drawnRate, int internalRate, int frameSkip, bool showF5Hint,
                                bool cursorLockKey, bool cursorLocked) {
    const char* hint = showF5Hint ? TranslateUiText(u"(F5で変更)") : "";
    // The cursor lock part has its own template because it appears only while that key is enabled.
    // Both templates take the two rates, the skip text and the hint in this order.
    if (cursorLockKey)
        return FormatText(
            TranslateUiText(u"[描画FPS%d/内部FPS%d] [%s%s]　 F8:情報変更 / F9:カーソルロック[%s]"), drawnRate,
            internalRate, FrameSkipText(frameSkip), hint, cursorLocked ? "ON" : "OFF");
    return FormatText(TranslateUiText(u"[描画FPS%d/内部FPS%d] [%s%s]　 F8:情報変更"), drawnRate, internalRate,
                      FrameSkipText(frameSkip), hint);
}

std::string BuildUpdateTimeText(std::int64_t microseconds) {
    // A negative time counts as 0 and gives 0.0ms without a bar.
    const std::int64_t us = std::max<std::int64_t>(microseconds, 0);
    const std::int64_t whole = us / 1000;
    std::string text =
        FormatText("%lld.%lld", static_cast<long long>(whole), static_cast<long long>(us % 1000 / 100));
    text += "ms";
    int symbols = 0;
    // Each whole millisecond below 10 adds a stroke, then every third up to 25 a square, then
    // every fifth a star. For 16700 microseconds that is 16.7ms, ten strokes and two squares, for
    // 12 and 15. Ten strokes, five squares and six stars reach the limit at 56 ms, which also ends
    // the loop early for very long times.
    for (std::int64_t i = 0; i < whole && symbols < UpdateBarLimit; ++i) {
        if (i < 10) {
            text += "|";
            ++symbols;
        } else if (i <= 25) {
            if (i % 3 == 0) {
                text += TranslateUiText(u"■");
                ++symbols;
            }
        } else if (i % 5 == 0) {
            text += TranslateUiText(u"★");
            ++symbols;
        }
    }
    return text;
}

std::string FormatReplayClock(std::uint32_t frames) {
    // Counts 60 frames to a second, so 3600 to a minute and 216000 to an hour: 225000 frames give
    // 01:02:30.
    return FormatText("%.2i:%.2i:%.2i", static_cast<int>(frames / 216000u),
                      static_cast<int>(frames % 216000u / 3600u), static_cast<int>(frames % 3600u / 60u));
}

void ResetTitleBar() {
    // This also clears Started, so the next update begins a new second.
    g_Title = TitleBarState{};
    g_DrawnFrameRate = 0;
}

void MarkTitleBarForRefresh() {
    // Keeps the kind of title while asking for a rewrite: the information title gets -11,
    // everything else -10. Calling it again before the next update changes nothing.
    g_TitleInfoMode = g_TitleInfoMode == 1 || g_TitleInfoMode == -11 ? -11 : -10;
}

// Each call counts as one drawn frame, so it has to run exactly once per drawn frame or the rate
// comes out wrong.
void UpdateTitleBar() {
    const int now = CurrentFramePacingClock().NowMs();
    if (!g_Title.Started) {
        g_Title.Started = true;
        g_Title.SecondStartMs = now;
    }
    ++g_Title.Counter;
    // The frame that completes the second is still counted in it. The next second starts at this
    // frame's tick, so a long pause does not lead to several short seconds afterwards.
    if (ElapsedTickMs(now, g_Title.SecondStartMs) >= SecondMs) {
        g_DrawnFrameRate = g_Title.Counter;
        g_Title.Counter = 0;
        g_Title.SecondStartMs = now;
    }

    if (g_ReplayPlayback)
        VaVor::PrintText(530, 460,
                         FormatReplayClock(static_cast<std::uint32_t>(g_ReplayRecorder.PlayedFrames)).c_str(),
                         VaVor::PackScreenColor(235, 235, 255), 0);

    int mouseX = 0, mouseY = 0;
    VaVor::QueryMouseGamePosition(&mouseX, &mouseY);

    const std::int32_t mode = g_TitleInfoMode;
    // In a steady mode 0 the caption is not touched, so a changed TitleBarText appears only after
    // a refresh request or on leaving the information title.
    if (mode == -10 || (mode == 0 && g_Title.LastShownMode != 0)) {
        VaVor::ChangeWindowCaption(
            BuildPlainTitle(g_BasicGameInfo, g_GameIniSettings.SoftModeFlag, g_SystemState.TitleBarText)
                .c_str());
        g_TitleInfoMode = 0;
    } else if ((mode == 1 || mode == -11) && g_TestPlay != 0) {
        // The request is cleared at once, although the caption itself may follow a few frames
        // later.
        g_TitleInfoMode = 1;
        // Writes on every fifth drawn frame and on the one that completes a second, where the
        // counter is back at 0; at 60 drawn frames that makes 12 times a second.
        if (g_Title.Counter % 5 == 0) VaVor::ChangeWindowCaption(BuildDebugTitle(mouseX, mouseY).c_str());
    } else if (mode == 1 || mode == -11) {
        const int internalRate = CountFrameRate(0);
        const int level = g_GameIniSettings.FrameSkip;
        // LastShownMode is never -11, so a refresh request always gets through here. The cursor
        // lock and the F5 hint are not compared; a change in them shows with the next rewrite.
        if (mode != g_Title.LastShownMode || g_DrawnFrameRate != g_Title.ShownDrawnRate ||
            internalRate != g_Title.ShownInternalRate || level != g_Title.ShownFrameSkip) {
            VaVor::ChangeWindowCaption(
                BuildFrameRateTitle(g_DrawnFrameRate, internalRate, level,
                                    g_BasicGameInfo.Setting(static_cast<BasicSetting>(SwitchFrameSkip)) >= 1,
                                    g_RuntimeState.CursorLockKeyEnabled == 1,
                                    g_RuntimeState.CursorClipMode == 1)
                    .c_str());
            // -11 asked for this rewrite; shown, the mode is the frame-rate title again.
            g_TitleInfoMode = 1;
            g_Title.ShownDrawnRate = g_DrawnFrameRate;
            g_Title.ShownInternalRate = internalRate;
            g_Title.ShownFrameSkip = level;
        }
    }

    // Comes after the replay clock, so the overlay also covers that.
    if (g_TestPlay != 0 && g_InputState.F8Held) DrawDebugOverlay();

    // Stored after the branches above have turned -10 and -11 back into 0 and 1; the comparisons
    // in the next update rely on that.
    g_Title.LastShownMode = g_TitleInfoMode;
    g_SystemState.DrawnFps = g_DrawnFrameRate;
}
