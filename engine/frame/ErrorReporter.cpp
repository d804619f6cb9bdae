#include "frame/ErrorReporter.h"

#include "data/FileUtilities.h"
#include "data/SaveFileVariables.h"
#include "data/TextEncoding.h"
#include "frame/FunctionKeys.h"
#include "frame/InputPolling.h"
#include "frame/ModalWait.h"
#include "frame/PlayerStartup.h"
#include "frame/SceneHost.h"
#include "interpreter/InterpreterServices.h"
#include "presentation/PresentationServices.h"
#include "presentation/TextCodes.h"
#include "translation/MessageTranslation.h"
#include "world/WorldServices.h"

#include "VaFont.h"
#include "VaImage.h"
#include "VaLog.h"
#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

#include <cstdio>
#include <cstdlib>

std::string g_DebugLogText;
std::string& g_LastErrorText = g_RuntimeState.LastErrorText;
int g_DebugWindowOpen = 0;
int g_DebugWindowDirty = 0;
int g_ErrorBoxWaitLimit = -1;

namespace {

constexpr char ErrorLogName[] = "Game_ErrorLog.txt";
constexpr char DebugLogName[] = "DebugLog.txt";
constexpr char ErrorLogSeparator[] = "--------------------";
// The debug window shows the end of the debug log.
constexpr std::size_t DebugWindowTextBytes = 2000;
// Polls with the decide key held that close the error box.
constexpr int HeldKeyPollLimit = 10;
// Command-step count that stops the running interpreter at once.
constexpr std::int32_t StopInterpreterStepCount = 5000000;

// The debug window's state: the platform layer has no dialog controls, so the window exists
// exactly while it is open; its refreshes go to the library's log, from the part of the debug
// log not shown yet.
int g_DebugWindowRunWhileInactive = 0;
std::size_t g_DebugWindowShownBytes = 0;

std::string ToDataCodePage(const std::string& utf8) {
    return Utf8ToLocaleBytesString(GetDataLocaleName(), utf8);
}

std::string FormatInt(const char* format, int value) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// " -->[MapEv%d/ｺﾓﾝ%d/%d行]" of the runner being updated.
std::string FormatErrorLocation() {
    const Game_EventRunner* runner = g_DispatchingRunner;
    const std::int32_t mapEvent = runner != nullptr ? runner->MapEventId : -1;
    const std::int32_t commonEvent = runner != nullptr ? runner->CommonEventId : -1;
    const std::int32_t line = runner != nullptr ? runner->Line : 0;
    std::string text = " -->[";
    if (mapEvent != -1) text += FormatInt("MapEv%d/", mapEvent);
    if (commonEvent != -1) text += FormatInt(TranslateUiText(u"ｺﾓﾝ%d/"), commonEvent);
    text += FormatInt(TranslateUiText(u"%d行]"), line);
    return text;
}

// The report ends the game instead of waiting: the interpreter stops and the program quits.
void EndGameFromReport() {
    g_CommandStepCount = StopInterpreterStepCount;
    g_RuntimeState.SceneIndex = -1;
}

// Waits until the player confirms the box; false when the program is ending.
bool WaitForConfirmation() {
    // Headless without the test hooks nothing could confirm the box: it counts as confirmed (its
    // text is in the error log and the debug log).
    ModalInputWait wait(2);
    if (!wait.CanWait()) return true;
    int heldPolls = 0;
    for (int poll = 0;; ++poll) {
        if (g_ErrorBoxWaitLimit >= 0 && poll >= g_ErrorBoxWaitLimit) return true;
        const ModalPoll result = wait.Poll();
        if (result == ModalPoll::End) return false;
        if (g_InputState.F12Pressed || g_InputState.F11Pressed) {
            HandleFunctionKeys(0);
            return true;
        }
        if (g_InputState.DecidePressed || g_InputState.MouseLeftPressed) return true;
        if (g_InputState.Decide || g_InputState.MouseLeft) {
            if (++heldPolls > HeldKeyPollLimit) return true;
        } else {
            heldPolls = 0;
        }
        if (result == ModalPoll::Idle) return true;
        ModalInputWait::Pause();
    }
}

} // namespace

std::vector<ErrorBoxText> LayoutErrorBoxText(const std::string& line1, const std::string& line2,
                                             const std::string& line3, int screenWidth,
                                             int (*measure)(const char* text, int length)) {
    std::vector<ErrorBoxText> texts;
    // Lines 1 and 2 as wide as the screen are cut at half their byte length, 10 pixels apart.
    auto place = [&](const std::string& line, int y, bool mayCut) {
        if (mayCut && measure(line.c_str(), static_cast<int>(line.size())) >= screenWidth) {
            const std::size_t half = line.size() / 2;
            texts.push_back({10, y, line.substr(0, half)});
            texts.push_back({10, y + 10, line.substr(half)});
        } else {
            texts.push_back({10, y, line});
        }
    };
    place(line1, 200, true);
    place(line2, 234, true);
    place(line3, 260, false);
    return texts;
}

std::string StripGameFolderAnywhere(const std::string& line, const std::string& gameFolder) {
    if (gameFolder.empty()) return line;
    const std::size_t at = line.find(gameFolder);
    if (at == std::string::npos) return line;
    return line.substr(at + gameFolder.size());
}

std::string StripGameFolderPrefix(const std::string& line, const std::string& gameFolder) {
    if (gameFolder.empty() || line.compare(0, gameFolder.size(), gameFolder) != 0) return line;
    return line.substr(gameFolder.size());
}

bool EngineErrorReportShown() {
    return !g_ResetFlag && g_RuntimeState.SceneIndex > 0;
}

void ReportEngineError(int flushFlag, const std::string& line1, const std::string& line2,
                       const std::string& line3) {
    if (!EngineErrorReportShown()) return;
    if (flushFlag) FlushDeferredSaves();
    const std::string first = StripGameFolderAnywhere(line1, g_GameFolder);
    const std::string second = StripGameFolderPrefix(line2, g_GameFolder);
    const std::string third = StripGameFolderPrefix(line3, g_GameFolder);

    AppendErrorLogLine(first);
    AppendErrorLogLine(second);
    AppendErrorLogLine(third);
    AppendErrorLogLine(ErrorLogSeparator);

    if (VaVor::QueryCloseRequested()) {
        EndGameFromReport();
        return;
    }

    SetDebugTextFont();
    const int scale = g_WindowScale > 0 ? g_WindowScale : 1;
    const int boxWidth = g_ScreenWidth / scale * scale;
    VaVor::ChooseBlendMode(1, 240);
    VaVor::PaintBox(0, 192, boxWidth, 288, VaVor::PackScreenColor(0, 50, 0), 1);
    VaVor::ChooseBlendMode(0, 255);
    VaVor::SetDrawTint(255, 255, 255);
    const unsigned int white = VaVor::PackScreenColor(255, 255, 255);
    for (const ErrorBoxText& text :
         LayoutErrorBoxText(first, second, third, g_ScreenWidth, [](const char*text, int length) {
             return VaVor::MeasureDefaultTextWidth(text, length, 0);
         }))
        VaVor::PrintText(text.X, text.Y, text.Text.c_str(), white, 0);
    VaVor::PresentFrame();

    g_DebugLogText += ToDataCodePage(first) + "\r\n";
    g_DebugLogText += ToDataCodePage(second) + "\r\n";
    g_DebugLogText += ToDataCodePage(third);
    g_DebugLogText += ToDataCodePage(FormatErrorLocation()) + "\r\n";
    g_DebugWindowDirty = 1;
    g_LastErrorText = first + "\n" + second + "\n" + third;
    RefreshDebugTextWindow();

    const bool confirmed = WaitForConfirmation();
    RestoreDefaultFontSize();
    if (!confirmed) EndGameFromReport();
}

void AppendErrorLogLine(const std::string& text) {
    std::FILE* file = std::fopen(ErrorLogName, "ab");
    if (file == nullptr) {
        std::remove(ErrorLogName);
        file = std::fopen(ErrorLogName, "wb");
        if (file == nullptr) return;
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fwrite("\r\n", 1, 2, file);
    std::fclose(file);
}

void DeleteErrorLog() {
    std::remove(ErrorLogName);
}

std::string DebugWindowText() {
    const std::size_t size = g_DebugLogText.size();
    const std::size_t from = size > DebugWindowTextBytes ? size - DebugWindowTextBytes : 0;
    return BackslashMarkersToText(g_DebugLogText.substr(from));
}

int OpenDebugTextWindow(void* instance) {
    (void)instance;
    g_MainWindow = VaVor::QueryMainWindow();
    g_DebugLogText.clear();
    g_DebugWindowShownBytes = 0;
    g_DebugWindowOpen = 1;
    g_DebugWindowDirty = 1;
    return 0;
}

void RefreshDebugTextWindow() {
    if (g_DebugWindowOpen) {
        // Only what was added since the last refresh is written, so the log is not flooded.
        if (g_DebugWindowShownBytes > g_DebugLogText.size()) g_DebugWindowShownBytes = 0;
        const std::string added = BackslashMarkersToText(g_DebugLogText.substr(g_DebugWindowShownBytes));
        g_DebugWindowShownBytes = g_DebugLogText.size();
        if (!added.empty()) {
            const std::string utf8 = LocaleBytesToUtf8String(GetDataLocaleName(), added);
            VaVor::LogWriteUTF16(Utf8ToWideString(utf8).c_str());
        }
    }
    g_DebugWindowDirty = 0;
}

void CloseDebugTextWindow() {
    g_DebugWindowOpen = 0;
}

void SaveDebugLog() {
    std::string text = ReplaceAllText(g_DebugLogText, "\r\n", "\n");
    text = BackslashMarkersToText(std::move(text));
    // The shell's default action would open the file; there is none here.
    WriteTextFile(text, DebugLogName);
    ReportEngineError(1, TranslateUiText(u"デバッグウィンドウの内容をDebugLog.txtにセーブしました"), "", "");
}

void SetDebugWindowRunWhileInactive(int flag) {
    g_DebugWindowRunWhileInactive = flag;
}

void PressDebugWindowSaveButton() {
    VaVor::SetRunWhileInactiveFlag(1);
    SaveDebugLog();
    VaVor::SetRunWhileInactiveFlag(g_DebugWindowRunWhileInactive);
}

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
