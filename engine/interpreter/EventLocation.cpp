// The location text of error reports, and the debug text window's commands and watch lines.

#include "interpreter/EventLocation.h"

#include "core/ErrorReports.h"
#include "data/TextEncoding.h"
#include "interpreter/EventRunner.h"
#include "translation/MessageTranslation.h"

#include "platform/win32/Win32.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// The switch of the watch commands: "ON=n" starts, "OFF=n" stops, anything else stops with
// the whole rest as the number. The number is expanded and read as a decimal.
bool ParseWatchSwitch(const Game_EventRunner& runner, std::string_view rest, std::int32_t& number) {
    bool start = false;
    if (rest.starts_with("ON=")) {
        start = true;
        rest.remove_prefix(3);
    } else if (rest.starts_with("OFF=")) {
        rest.remove_prefix(4);
    }
    // std::atoi gives 0 for text that does not start with a number. "ON=12" gives true and 12,
    // "OFF=12" gives false and 12.
    number = static_cast<std::int32_t>(std::atoi(ExpandRunnerText(runner, std::string(rest)).c_str()));
    return start;
}

} // namespace

std::string DebugLocationSuffix() {
    std::string text = " -->[";
    if (g_ErrorLocation.MapEventId != -1) text += FormatText("MapEv%d/", g_ErrorLocation.MapEventId);
    if (g_ErrorLocation.CommonEventId != -1)
        text += FormatText(TranslateUiText(u"ｺﾓﾝ%d/"), g_ErrorLocation.CommonEventId);
    text += FormatText(TranslateUiText(u"%d行]"), g_ErrorLocation.Line);
    return text;
}

std::string FormatEventLocation() {
    // A copy, so filling in the dispatching runner's numbers does not change the global location.
    EventLocation where = g_ErrorLocation;
    if (g_DispatchingRunner != nullptr) {
        where.MapEventId = g_DispatchingRunner->MapEventId;
        where.CommonEventId = g_DispatchingRunner->CommonEventId;
        where.Line = g_DispatchingRunner->Line;
    }
    std::string text = TranslateUiText(u"処理地点:【");
    if (where.MapEventId != -1) text += FormatText(TranslateUiText(u"マップEv %d "), where.MapEventId);
    if (where.CommonEventId != -1) text += FormatText(TranslateUiText(u"コモンEv %d "), where.CommonEventId);
    text += FormatText(TranslateUiText(u"行 %d 】"), where.Line);
    // A called event names the chain of its callers on the same line.
    if (g_DispatchingRunner != nullptr && g_DispatchingRunner->Parent != nullptr) {
        // The chain is asked for from the root down, and its line breaks are removed to keep the
        // report on one line.
        text += "       <=[ " +
                ReplaceAllText(FormatRunnerChain(g_DispatchingRunner->Parent, 0), "\r\n", "") + " ]";
    }
    return text;
}

// Handles the debug text command. The prefixes are looked for in the text as written, before text
// codes are expanded, so a prefix that comes out of a variable has no effect.
void WriteDebugText(Game_EventRunner& runner) {
    const std::string& text = CommandText(runner, 0);
    const bool open = g_DebugWindowOpen >= 1;
    // The box appears even while the debug window is closed. With the window open the code goes on
    // to log the whole text, prefix included.
    if (text.starts_with("MessageBox:")) {
        const std::string shown = ExpandRunnerText(runner, text.substr(11));
        Win32::MessageBoxW(nullptr, Utf8ToWideString(StripTextMarkers(shown)).c_str(), u"Message",
                           Win32::MB_OK);
        if (!open) return;
    } else if (text.starts_with("PictureWatch:")) {
        std::int32_t number = 0;
        // The 13 skips "PictureWatch:". The watch list changes whether or not the window is open;
        // only the confirmation line depends on it.
        const bool start = ParseWatchSwitch(runner, std::string_view(text).substr(13), number);
        if (start) {
            g_PictureWatchList.insert(number);
        } else {
            g_PictureWatchList.erase(number);
        }
        if (open)
            AppendDebugTextLine(FormatText(
                TranslateUiText(start ? u"# 開始 ﾋﾟｸﾁｬ番号監視 %d" : u"# 終了 ﾋﾟｸﾁｬ番号監視 %d"), number));
        g_DebugWindowDirty = 1;
        return;
    } else if (text.starts_with("ValWatch:")) {
        std::int32_t number = 0;
        const bool start = ParseWatchSwitch(runner, std::string_view(text).substr(9), number);
        std::int32_t id = 0;
        // The number is first turned into the id of the variable it stands for, and the list holds
        // that id. A number that cannot be a store target ends the command with the list
        // unchanged.
        if (!RewriteStoreTarget(runner, number, id)) return;
        if (start) {
            g_ValWatchList.insert(id);
        } else {
            g_ValWatchList.erase(id);
        }
        if (open)
            AppendDebugTextLine(
                FormatText(TranslateUiText(start ? u"# 開始 変数監視=> %d" : u"# 停止 変数監視=> %d"), id));
        g_DebugWindowDirty = 1;
        return;
    }
    if (open) {
        const std::string expanded = ReplaceAllText(ExpandRunnerText(runner, text), "\n", "\r\n");
        g_DebugLogText += ToDataCodePage(StripTextMarkers(expanded));
        AppendDebugTextLine(DebugLocationSuffix());
    }
    g_DebugWindowDirty = 1;
}

bool ClearDebugText() {
    // With the window closed the log is kept as it is.
    if (g_DebugWindowOpen >= 1) {
        g_DebugLogText.clear();
        g_DebugWindowDirty = 1;
    }
    return true;
}

void AppendValWatchLine(std::int32_t id, const std::string& value) {
    std::string line = FormatText(TranslateUiText(u"# ValWatch=>  %d = %s"), id, value.c_str());
    line += "\r\n    " + DebugLocationSuffix();
    AppendDebugTextLine(line);
    g_DebugWindowDirty = 1;
}

// Lists the runners of a call chain. A nonzero innermostFirst goes from the given runner up
// through its parents; zero climbs to the root and then follows the last child down, so the list
// can run past the given runner to the innermost one.
std::string FormatRunnerChain(const Game_EventRunner* runner, int innermostFirst) {
    auto entry = [](const Game_EventRunner& r) {
        const bool mapEvent = r.MapEventId >= 0;
        const bool common = r.CommonEventId >= 0;
        const std::int32_t line = r.Children.empty() ? r.Line : r.Line - 1;
        char buffer[160];
        std::snprintf(buffer, sizeof buffer, "%s%s%s%s%s line%d", mapEvent ? "Ev" : "",
                      mapEvent ? std::to_string(r.MapEventId).c_str() : "", mapEvent ? " " : "",
                      common ? "Common" : "", common ? std::to_string(r.CommonEventId).c_str() : "", line);
        return std::string(buffer);
    };
    std::string text;
    // Both walks below read through the pointer at once, so null has to leave here, with an empty
    // text.
    if (runner == nullptr) return text;
    if (innermostFirst) {
        for (const Game_EventRunner* r = runner; r != nullptr; r = r->Parent) {
            if (!text.empty()) text += " <- \r\n";
            text += entry(*r);
        }
    } else {
        const Game_EventRunner* r = runner;
        while (r->Parent != nullptr) r = r->Parent;
        for (; r != nullptr; r = r->Children.empty() ? nullptr : &r->Children.back()) {
            if (!text.empty()) text += " -> \r\n";
            text += entry(*r);
        }
    }
    return text;
}
