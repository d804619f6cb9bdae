#include "frame/ErrorReporter.h"

#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "frame/FunctionKeys.h"
#include "frame/InputPolling.h"
#include "frame/ModalWait.h"
#include "frame/PlayerStartup.h"
#include "frame/SceneHost.h"
#include "interpreter/InterpreterServices.h"
#include "interpreter/SaveFileVariables.h"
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
#include "platform/win32/Win32Dialog.h"
#include "platform/win32/Win32FileNames.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string& g_LastErrorText = g_RuntimeState.LastErrorText;
int g_ErrorBoxWaitLimit = -1;

namespace {

constexpr char ErrorLogSeparator[] = "--------------------";
// The debug window shows the end of the debug log.
constexpr std::size_t DebugWindowTextBytes = 2000;
// Polls with the decide key held that close the error box.
constexpr int HeldKeyPollLimit = 10;
// Command-step count that stops the running interpreter at once.
constexpr std::int32_t StopInterpreterStepCount = 5000000;

// The debug window: the program's dialog 103, in dialog units of its font.
constexpr int DebugTextId = 1001;
constexpr int DebugKeyLabelId = 1003;
constexpr int DebugSaveButtonId = 1005;
const Win32::DIALOG_ITEM DebugDialogItems[] = {
    {u"EDIT", u"", DebugTextId,
     Win32::WS_TABSTOP | Win32::ES_MULTILINE | Win32::ES_READONLY | Win32::ES_AUTOVSCROLL |
         Win32::ES_AUTOHSCROLL | Win32::WS_VSCROLL | Win32::WS_HSCROLL,
     0, 0, 132, 270},
    {u"STATIC", u" F3:デバッグウィンドウ切換", DebugKeyLabelId, Win32::SS_LEFT, 0, 273, 94, 17},
    {u"BUTTON", u"ログ保存", DebugSaveButtonId, Win32::WS_TABSTOP | Win32::BS_PUSHBUTTON, 94, 274, 37, 18},
};
const Win32::DIALOG_TEMPLATE DebugDialog = {Win32::WS_POPUP | Win32::WS_CAPTION | Win32::WS_SYSMENU,
                                            132,
                                            295,
                                            u"デバッグウィンドウ",
                                            u"MS Shell Dlg",
                                            8,
                                            DebugDialogItems,
                                            3};
// The debug window is placed at most this far left of its monitor's right edge.
constexpr int DebugWindowRightMargin = 200;

// The debug window's dialog (null while closed) and the run-while-inactive value restored after saving.
Win32::HWND g_DebugWindow = nullptr;
int g_DebugWindowRunWhileInactive = 0;
// Set while the save button's save runs: a press of the button meanwhile is not a second save.
bool g_DebugLogSaving = false;

Win32::INT_PTR DebugWindowProcedure(Win32::HWND dialog, Win32::UINT message, Win32::WPARAM wParam,
                                    Win32::LPARAM) {
    if (message == Win32::WM_CLOSE) {
        CloseDebugTextWindow();
    } else if (message == Win32::WM_COMMAND && Win32::LOWORD(wParam) == DebugSaveButtonId) {
        PressDebugWindowSaveButton();
        if (Win32::IsWindow(dialog)) Win32::SetForegroundWindow(dialog);
        if (g_MainWindow != nullptr) Win32::SetForegroundWindow(g_MainWindow);
    }
    return 0;
}

// Beside the main window: 2 pixels right of it, at most 200 pixels left of the right edge of the
// monitor the player started on (of the screen when a display number was configured), at its top.
void PlaceDebugWindow(Win32::HWND dialog) {
    Win32::RECT main{};
    if (g_MainWindow == nullptr || !Win32::GetWindowRect(g_MainWindow, &main)) return;
    const int monitorRight = g_LaunchMonitorRect.right > g_LaunchMonitorRect.left
                                 ? g_LaunchMonitorRect.right
                                 : Win32::GetSystemMetrics(Win32::SM_CXSCREEN);
    const int x = std::min<int>(main.right + 2, monitorRight - DebugWindowRightMargin);
    Win32::SetWindowPos(dialog, nullptr, x, main.top, 0, 0, Win32::SWP_NOSIZE | Win32::SWP_NOZORDER);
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

    AppendErrorLogEntry(first, second, third);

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

namespace {

// Set once a line could not go into the error log and the error output has said so.
bool g_ErrorLogFailureSaid = false;

Win32::HANDLE OpenErrorLog(Win32::DWORD creationDisposition) {
    return Win32::CreateFileA(ErrorLogFileName, Win32::GENERIC_WRITE, Win32::FILE_SHARE_READ, nullptr,
                              creationDisposition, Win32::FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

// Through the file stand-ins, so that a FIFO in the log's place cannot stall the report, and as a
// write of the player's own (WritePlayersOwn): in its own place only, a link there (wherever it
// leads) or a file with a second name replaced by a new log, never appended to through it.
void AppendErrorLogLine(const std::string& text) {
    Win32::HANDLE file = Win32::INVALID_HANDLE_VALUE;
    WritePlayersOwn(
        [&] {
            file = OpenErrorLog(Win32::OPEN_ALWAYS);
            if (file == Win32::INVALID_HANDLE_VALUE) {
                Win32::DeleteFileA(ErrorLogFileName);
                file = OpenErrorLog(Win32::CREATE_ALWAYS);
            }
        },
        ErrorLogFileName);
    // The first line the log cannot hold in a run (a read-only game folder, a full disk) is said on
    // the error output, once, as the library's log says it; the lines the log took stay in it.
    bool written = file != Win32::INVALID_HANDLE_VALUE;
    Win32::DWORD error = written ? Win32::ERROR_SUCCESS : Win32::GetLastError();
    if (written) {
        const std::string line = text + "\r\n";
        Win32::DWORD count = 0;
        Win32::SetFilePointer(file, 0, nullptr, Win32::FILE_END);
        written =
            Win32::WriteFile(file, line.data(), static_cast<Win32::DWORD>(line.size()), &count, nullptr) &&
            count == line.size();
        if (!written) error = Win32::GetLastError();
        Win32::CloseHandle(file);
    }
    if (!written && !g_ErrorLogFailureSaid) {
        g_ErrorLogFailureSaid = true;
        std::fprintf(stderr, "%s: cannot write (%s): the error log is not kept\n", ErrorLogFileName,
                     Win32::FileErrorReason(error));
        std::fflush(stderr);
    }
}

void AppendErrorLogEntry(const std::string& line1, const std::string& line2, const std::string& line3) {
    for (const std::string* line : {&line1, &line2, &line3}) AppendErrorLogLine(*line);
    AppendErrorLogLine(ErrorLogSeparator);
}

void RecordEndingError(const std::string& line1, const std::string& line2, const std::string& line3) {
    const std::string first = StripGameFolderAnywhere(line1, g_GameFolder);
    const std::string second = StripGameFolderPrefix(line2, g_GameFolder);
    const std::string third = StripGameFolderPrefix(line3, g_GameFolder);
    AppendErrorLogEntry(first, second, third);
    for (const std::string* line : {&first, &second, &third})
        if (!line->empty()) VaVor::LogWrite((*line + "\n").c_str());
}

void DeleteErrorLog() {
    Win32::DeleteFileA(ErrorLogFileName);
    g_ErrorLogFailureSaid = false;
}

std::string DebugWindowText() {
    const std::size_t size = g_DebugLogText.size();
    const std::size_t from = size > DebugWindowTextBytes ? size - DebugWindowTextBytes : 0;
    return BackslashMarkersToText(g_DebugLogText.substr(from));
}

int OpenDebugTextWindow(void* instance) {
    g_MainWindow = VaVor::QueryMainWindow();
    if (g_DebugWindow == nullptr)
        g_DebugWindow = Win32::CreateDialogIndirectParamW(
            static_cast<Win32::HINSTANCE>(instance), &DebugDialog, g_MainWindow, DebugWindowProcedure, 0);
    if (g_DebugWindow != nullptr) {
        VaVor::SetPumpDialogWindow(g_DebugWindow);
        PlaceDebugWindow(g_DebugWindow);
        Win32::ShowWindow(g_DebugWindow, Win32::SW_SHOW);
        if (g_MainWindow != nullptr) Win32::SetForegroundWindow(g_MainWindow);
    }
    g_DebugLogText.clear();
    g_DebugWindowOpen = 1;
    g_DebugWindowDirty = 1;
    return 0;
}

void RefreshDebugTextWindow() {
    if (g_DebugWindowOpen && g_DebugWindow != nullptr) {
        const int scrolled =
            Win32::GetScrollPos(Win32::GetDlgItem(g_DebugWindow, DebugTextId), Win32::SB_HORZ);
        // The field's column (the dialog font's average letter width: 6 pixels on the system the
        // dialog was made for), so that the sideways scroll comes back where it was.
        Win32::RECT column{0, 0, 4, 0};
        Win32::MapDialogRect(g_DebugWindow, &column);
        Win32::SendDlgItemMessageW(g_DebugWindow, DebugTextId, Win32::WM_SETREDRAW, 0, 0);
        const std::u16string text =
            Utf8ToWideString(LocaleBytesToUtf8String(GetDataLocaleName(), DebugWindowText()));
        Win32::SetDlgItemTextW(g_DebugWindow, DebugTextId, text.c_str());
        // Back to the columns it was scrolled by, and down to the last line.
        Win32::SendDlgItemMessageW(g_DebugWindow, DebugTextId, Win32::EM_LINESCROLL,
                                   static_cast<Win32::WPARAM>(scrolled / std::max<int>(1, column.right)),
                                   65535);
        Win32::SendDlgItemMessageW(g_DebugWindow, DebugTextId, Win32::WM_SETREDRAW, 1, 0);
    }
    g_DebugWindowDirty = 0;
}

void CloseDebugTextWindow() {
    g_DebugWindowOpen = 0;
    if (g_DebugWindow == nullptr) return;
    Win32::HWND dialog = g_DebugWindow;
    g_DebugWindow = nullptr;
    VaVor::SetPumpDialogWindow(nullptr);
    Win32::DestroyWindow(dialog);
}

Win32::HWND DebugTextWindow() {
    return g_DebugWindow;
}

void SaveDebugLog() {
    std::string text = ReplaceAllText(g_DebugLogText, "\r\n", "\n");
    text = BackslashMarkersToText(std::move(text));
    // A file that could not be written shows its message (a place refused where it lands with the
    // refusal's line); it is neither opened nor reported saved. In its own place only, as every write of
    // the player's own: a link there is replaced, never written through.
    bool written = false;
    FileWriteResult why = FileWriteResult::Written;
    const GameFileName refused =
        WritePlayersOwn([&] { written = WriteTextModeFile(text, DebugLogFileName, &why); }, DebugLogFileName);
    if (!written) {
        ShowTextFileNotWritten(DebugLogFileName, why, GameFileNameRefusal(refused));
        return;
    }
    Win32::ShellExecuteA(g_MainWindow, "open", DebugLogFileName, nullptr, nullptr, Win32::SW_SHOWNORMAL);
    // The box waits for a key in the game window: the keyboard goes there, not to the button.
    if (g_MainWindow != nullptr) Win32::SetForegroundWindow(g_MainWindow);
    ReportEngineError(1, TranslateUiText(u"デバッグウィンドウの内容をDebugLog.txtにセーブしました"), "", "");
}

void SetDebugWindowRunWhileInactive(int flag) {
    g_DebugWindowRunWhileInactive = flag;
}

void PressDebugWindowSaveButton() {
    if (g_DebugLogSaving) return;
    g_DebugLogSaving = true;
    VaVor::SetRunWhileInactiveFlag(1);
    SaveDebugLog();
    VaVor::SetRunWhileInactiveFlag(g_DebugWindowRunWhileInactive);
    g_DebugLogSaving = false;
}
