#include "frame/FunctionKeys.h"

#include "data/BasicGameInfo.h"
#include "data/DataErrorReport.h"
#include "data/FileUtilities.h"
#include "data/GameIni.h"
#include "data/TextEncoding.h"
#include "frame/DebugViews.h"
#include "frame/ErrorReporter.h"
#include "frame/InputPolling.h"
#include "frame/ModalWait.h"
#include "frame/PlayerStartup.h"
#include "frame/SceneHost.h"
#include "frame/TitleBar.h"
#include "frame/TitleProcessing.h"
#include "interpreter/InterpreterServices.h"
#include "presentation/PresentationServices.h"
#include "translation/MessageTranslation.h"
#include "world/RuntimeState.h"
#include "world/SystemState.h"
#include "world/WorldServices.h"

#include "VaFont.h"
#include "VaGraphics.h"
#include "VaImage.h"
#include "Windows/VaWindow.h"
#include "platform/input/InputDevices.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Window.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// Switch bytes of the basic settings: a key acts only when its byte is not 0.
constexpr int SwitchWindowSize = SettingFunctionKeysFirst;     // F4
constexpr int SwitchTitleInfo = SettingFunctionKeysFirst + 2;  // F8
constexpr int SwitchFullScreen = SettingFunctionKeysFirst + 3; // F11 outside test play
constexpr int SwitchReset = SettingFunctionKeysFirst + 4;      // F12
constexpr int SwitchScreenshot = SettingFunctionKeysFirst + 5; // PrintScreen
constexpr int ScreenshotPngLevel = 6;
constexpr int DrawTargetBackScreen = -2;

// Set when the Windows key was pressed: full screen is set up again once the window is active.
bool g_WindowsKeyMemory = false;
// Screenshots being taken: the notice runs the keys again, which must not start another one.
int g_ScreenshotDepth = 0;

// Keys pressed inside a modal wait whose actions replace or free game state. The wait may stand in
// the middle of a command or a load that still holds that state (the picture it is showing, the
// command list it runs), so the frame carries them out once its update has returned.
struct DeferredKeyActions {
    int FullScreenSwitches = 0;
    bool DataReload = false;
    // The reset flag as it was before a noted reload set it.
    int ResetFlagBeforeReload = 0;
    bool Reset = false;
};
DeferredKeyActions g_DeferredKeys;

bool SwitchOn(int index) {
    return g_BasicGameInfo.Settings.size() > static_cast<std::size_t>(index) &&
           g_BasicGameInfo.Settings[static_cast<std::size_t>(index)] != 0;
}

void RestoreWindow() {
    Win32::SendMessageW(g_MainWindow, Win32::WM_SYSCOMMAND, Win32::SC_RESTORE, 0);
}

// The player's full screen: the window frameless and maximised. Where it was is kept for the way back.
void MaximiseWindow() {
    if (g_WindowMaximised == 0) {
        Win32::POINT place{};
        VaVor::QueryWindowPosition(&place.x, &place.y);
        g_WindowPlaceBeforeFullScreen = place;
    }
    VaVor::SelectWindowStyle(2);
    Win32::SendMessageW(g_MainWindow, Win32::WM_SYSCOMMAND, Win32::SC_MAXIMIZE, 0);
}

// A window whose top edge lies above the desktop moves down to it.
void KeepWindowTopOnDesktop() {
    int x = 0, y = 0;
    VaVor::QueryWindowPosition(&x, &y);
    if (y < 0) VaVor::SetMainWindowPosition(x, 0);
}

void SetWindowScale(int scale, bool correctPosition) {
    VaVor::SelectWindowStyle(7);
    VaVor::SetWindowScaleRates(scale + 0.001, -1.0);
    VaVor::SelectWindowStyle(7);
    VaVor::SetWindowScaleRates(scale, -1.0);
    VaVor::SetWindowIconResource(100);
    if (correctPosition) KeepWindowTopOnDesktop();
}

// From the player's full screen back to a window of scale 1, at the place the window had before
// (setting the scale centres it).
void LeaveMaximisedWindow(bool correctPosition) {
    const std::optional<Win32::POINT> place = g_WindowPlaceBeforeFullScreen;
    RestoreWindow();
    SetWindowScale(1, false);
    if (place) VaVor::SetMainWindowPosition(place->x, place->y);
    if (correctPosition) KeepWindowTopOnDesktop();
}

// F4.
void ChangeWindowSize() {
    if (g_GameIniSettings.WindowModeFlag != 1) {
        VaVor::SetWindowScaleRates(1.0, -1.0);
        KeepWindowTopOnDesktop();
    } else {
        const int scale =
            NextWindowScale(g_WindowMaximised != 0, VaVor::QueryWindowExtendRate(nullptr, nullptr),
                            Win32::GetSystemMetrics(Win32::SM_CXFULLSCREEN),
                            Win32::GetSystemMetrics(Win32::SM_CYFULLSCREEN), g_ScreenWidth, g_ScreenHeight);
        if (scale > 0 && g_WindowMaximised != 0) {
            LeaveMaximisedWindow(true);
        } else if (scale > 0) {
            RestoreWindow();
            SetWindowScale(scale, true);
        } else {
            MaximiseWindow();
        }
        VaVor::SetMouseCursorVisible(g_SystemState.MouseCursorShown);
    }
    g_RuntimeState.ApplyCursorClip(-1);
}

// F11: between the player's full screen (a maximised frameless window) and a window.
void ToggleFullScreen() {
    if (g_GameIniSettings.WindowModeFlag <= 0) {
        VaVor::ChangeWindowMode(1);
        VaVor::SelectDrawTarget(DrawTargetBackScreen);
        ReloadEngineGraphics();
        VaVor::SetMouseCursorVisible(g_SystemState.MouseCursorShown);
        SetWindowScale(1, false);
    } else if (g_WindowMaximised != 0) {
        LeaveMaximisedWindow(false);
    } else {
        MaximiseWindow();
    }
    g_GameIniSettings.WindowModeFlag = 1;
}

// The whole game screen, its size rounded down to whole window scales.
void FillGameScreen(unsigned int colour) {
    const int scale = g_WindowScale > 0 ? g_WindowScale : 1;
    VaVor::PaintBox(0, 0, g_ScreenWidth / scale * scale, g_ScreenHeight / scale * scale, colour, 1);
}

// F11 in a test play: the notice, then the reload.
void ReloadDataForTest() {
    VaVor::ChooseBlendMode(1, 180);
    VaVor::SetDefaultFontPixelSize(10);
    FillGameScreen(VaVor::PackScreenColor(0, 0, 0));
    VaVor::ChooseBlendMode(1, 255);
    const unsigned int colour = VaVor::PackScreenColor(200, 200, 255);
    const struct {
        int Y;
        const char16_t* Text;
    } lines[] = {
        {150, u"【注意】テストプレイ時はShiftを押しながらF11で全画面化になります（【非テストプレイ時】ならF11"
              u"だけで全"
              u"画面化です！）"},
        {168, u"・マップファイル"},
        {186, u"・タイルセット設定"},
        {204, u"・ユーザデータベース・システムデータベース"},
        {222, u"・コモンイベント"},
        {249, u"以上のファイルを最新版に更新しています。"},
        {294, u"※可変データベースは更新されませんのでご注意下さい。"},
    };
    for (const auto& line : lines) VaVor::PrintText(50, line.Y, TranslateUiText(line.Text), colour, 0);
    VaVor::PresentFrame();
    ReloadGameDataForTest();
    g_ResetFlag = 1;
    g_FullClearRequest = 1;
    RestoreDefaultFontSize();
}

// F12.
void ResetToTitle() {
    g_TitleReturnCause = 1;
    FillGameScreen(VaVor::PackScreenColor(0, 0, 0));
    VaVor::PresentFrame();
    WaitForDownloadThread();
    FreeAllImageGrids();
    g_FontCache.Clear();
    g_PictureList.FreeImageCache(1);
    LoadIconList();
    g_RuntimeState.SceneIndex = 0;
    g_ResetFlag = 1;
}

// F11 in a test play, inside a modal wait: the commands stop for the rest of the frame (as after
// the reload) and the reload is noted.
void NoteDataReload() {
    if (!g_DeferredKeys.DataReload) g_DeferredKeys.ResetFlagBeforeReload = g_ResetFlag;
    g_DeferredKeys.DataReload = true;
    g_ResetFlag = 1;
}

// F12 inside a modal wait: what steers the frame is set at once (the commands stop, reports stay
// silent, the scene returns to title processing); the rest is noted.
void NoteResetToTitle() {
    g_TitleReturnCause = 1;
    g_RuntimeState.SceneIndex = 0;
    g_ResetFlag = 1;
    g_DeferredKeys.Reset = true;
}

// What modal waits noted, in the order window, data, title.
void CarryOutDeferredKeys() {
    while (g_DeferredKeys.FullScreenSwitches > 0) {
        --g_DeferredKeys.FullScreenSwitches;
        ToggleFullScreen();
    }
    if (g_DeferredKeys.DataReload) {
        g_DeferredKeys.DataReload = false;
        // A return to the title since reads the data afresh; a program that ends needs none.
        if (g_RuntimeState.SceneIndex == 1) {
            g_ResetFlag = g_DeferredKeys.ResetFlagBeforeReload;
            ReloadDataForTest();
        }
    }
    if (g_DeferredKeys.Reset) {
        g_DeferredKeys.Reset = false;
        // Title processing may have run since (the scene is back at 1), or the program ends (-1).
        if (g_RuntimeState.SceneIndex == 0) ResetToTitle();
    }
}

// Windows key: full screen is set up again when the window is active after it (by the frame, not
// inside a modal wait: the memory stays set until then).
void HandleWindowsKey(bool insideModalWait) {
    if (!insideModalWait && g_WindowsKeyMemory && VaVor::QueryWindowActive() != 0 &&
        g_GameIniSettings.WindowModeFlag == 0) {
        VaVor::SetWindowScaleRates(1.0, -1.0);
        ReloadEngineGraphics();
        VaVor::SetMouseCursorVisible(g_SystemState.MouseCursorShown);
        g_WindowsKeyMemory = false;
    }
    if (g_InputState.WinKeyPressed) g_WindowsKeyMemory = true;
}

bool PrintScreenRequested() {
    if (g_InputState.PrintHeld) return true;
    return (Win32::GetAsyncKeyState(Win32::VK_SNAPSHOT) & 0x8000) != 0 &&
           g_InputState.KeyEnabled[ScanPrintScreen] != 0;
}

// Shows the notice of a screenshot just saved under name.
void DrawScreenshotNotice(const std::string& name) {
    const int scale = g_WindowScale > 0 ? g_WindowScale : 1;
    const int width = g_ScreenWidth / scale;
    const ScreenshotNoticeLayout layout = LayoutScreenshotNotice(g_ScreenHeight, scale, g_ChipSize);
    const std::string taken = TranslateUiText(u"スクリーンショットを撮影しました");
    const int font = VaVor::CreateFontToHandle(nullptr, 12, -1, -1, -1, -1, 0, -1);
    const int takenWidth = VaVor::MeasureTextWidth(taken.c_str(), static_cast<int>(taken.size()), font, 0);
    const int nameWidth = VaVor::MeasureTextWidth(name.c_str(), static_cast<int>(name.size()), font, 0);
    VaVor::ChooseBlendMode(1, 180);
    VaVor::PaintBox(0, layout.BoxTop, width * scale, layout.BoxBottom, VaVor::PackScreenColor(0, 90, 0), 1);
    VaVor::ChooseBlendMode(0, 255);
    const unsigned int white = VaVor::PackScreenColor(255, 255, 255);
    const int centre = width / 2 * scale;
    VaVor::PrintTextWithFont(centre - takenWidth / 2, layout.FirstTextY, taken.c_str(), white, font, 0, 0);
    VaVor::PrintTextWithFont(centre - nameWidth / 2, layout.SecondTextY, name.c_str(), white, font, 0, 0);
    if (font > 0) VaVor::DiscardGraph(font);
    VaVor::PresentFrame();
}

// Waits until the player dismisses the notice; F11 and F12 are handled on the way out.
void WaitForNoticeDismissal() {
    ModalInputWait wait;
    if (!wait.CanWait()) return;
    for (;;) {
        const ModalPoll result = wait.Poll();
        if (result != ModalPoll::Input) return;
        const Game_InputState& in = g_InputState;
        if (in.F11Held || in.F12Held) {
            HandleFunctionKeys(0);
            return;
        }
        if (in.DecidePressed || in.EscapePressed || in.MouseLeftPressed || in.MouseRightPressed) return;
        ModalInputWait::Pause();
    }
}

// PrintScreen.
void TakeScreenshot() {
    ++g_ScreenshotDepth;
    VaVor::ChangeWindowCaption(TranslateUiText(u"スクリーンショット撮影中です、しばらくお待ち下さい"));
    Win32::SYSTEMTIME now{};
    Win32::GetLocalTime(&now);
    const std::string name = ScreenshotFileName(now);
    // The notice tells of a file written; a screenshot that was not is reported instead.
    if (SaveKeyScreenshot(name)) {
        DrawScreenshotNotice(name);
        WaitForNoticeDismissal();
    }
    // The caption that said a screenshot was being taken gives way to the title the frame shows.
    MarkTitleBarForRefresh();
    --g_ScreenshotDepth;
}

// The current opacity of a picture, as its movement has brought it.
std::int32_t PictureOpacity(const Game_PictureEntry& entry) {
    const std::int32_t total = std::max(entry.TweenTotal, 1);
    const std::int32_t left = std::clamp(entry.TweenRemaining, 0, total);
    return entry.OpacityTarget +
           static_cast<std::int32_t>(static_cast<std::int64_t>(entry.OpacityStart - entry.OpacityTarget) *
                                     left / total);
}

} // namespace

std::string ScreenshotFileName(const Win32::SYSTEMTIME& time) {
    char name[96];
    std::snprintf(name, sizeof name, "ScreenShot_%d_%02d%02d_%02d_%02d_%02d.png", time.wYear, time.wMonth,
                  time.wDay, time.wHour, time.wMinute, time.wSecond);
    return name;
}

bool SaveKeyScreenshot(const std::string& name) {
    const std::string path = g_GameFolder + name;
    Win32::SetLastError(Win32::ERROR_SUCCESS);
    // A write of the player's own: a link standing at the name is replaced, never written through,
    // and a place that is one of the game's own files is refused, said as a file command says a name
    // it refuses.
    int saved = -1;
    const GameFileName refused = WritePlayersOwn([&] { saved = SaveScreenshotPng(path); });
    if (saved != -1) return true;
    if (refused != GameFileName::Free) {
        ReportUnmissableDataError(1, GameFileNameRefusal(refused), name, "");
        return false;
    }
    // Said as the file command says a screenshot it could not save, with why.
    ReportFileNotWritten(PlatformWriteFailure(path), name,
                         TranslateUiText(u"スクリーンショットの保存に失敗しました."), name, "");
    return false;
}

int SaveScreenshotPng(const std::string& path) {
    const int graph = VaVor::CreateRenderTargetGraph(g_ScreenWidth, g_ScreenHeight, 0);
    if (graph < 0) return -1;
    VaVor::CopyDrawTargetToGraph(0, 0, g_ScreenWidth, g_ScreenHeight, graph);
    const int result = VaVor::SaveGraphRectAsPng(graph, 0, 0, g_ScreenWidth, g_ScreenHeight, path.c_str(),
                                                 ScreenshotPngLevel);
    VaVor::DiscardGraph(graph);
    return result;
}

ScreenshotNoticeLayout LayoutScreenshotNotice(int height, int scale, int chip) {
    const int s = scale > 0 ? scale : 1;
    const int h = height / s;
    const int offset = chip == 16 && s == 1 ? -10 : chip == 16 && s == 2 ? -20 : 0;
    ScreenshotNoticeLayout layout;
    layout.BoxTop = static_cast<int>(std::trunc(h * 0.4 * s));
    layout.BoxBottom = static_cast<int>(std::trunc(h * 0.6 * s));
    layout.FirstTextY = offset + static_cast<int>(std::trunc(h / 2.1)) * s;
    layout.SecondTextY = offset + static_cast<int>(std::trunc(h / 1.9)) * s;
    return layout;
}

int NextWindowScale(bool maximised, double extendRate, int desktopWidth, int desktopHeight, int screenWidth,
                    int screenHeight) {
    if (maximised) return 1;
    const int n = static_cast<int>(extendRate + 0.01);
    if (desktopWidth >= screenWidth * (n + 1.01) && desktopHeight >= screenHeight * (n + 1.01)) return n + 1;
    return 0;
}

void CopyShownTextToClipboard() {
    if (g_GameIniSettings.SelectedText_to_ClipBoard_F2 < 1 || g_GameIniSettings.ClipBoard_Use < 1) return;
    std::string text;
    bool found = false;
    if (g_ChoiceWindow != nullptr && g_ChoiceWindow->LastDecidedIndex >= 0 &&
        g_ChoiceWindow->LastDecidedIndex < ChoiceTextCount) {
        text = g_RuntimeState.ChoiceTexts[static_cast<std::size_t>(g_ChoiceWindow->LastDecidedIndex)];
        found = true;
    } else {
        for (auto it = g_PictureList.Entries.rbegin(); it != g_PictureList.Entries.rend(); ++it) {
            if (it->IsStringPicture && it->QueryInfo(8) == 1 && PictureOpacity(*it) > 0) {
                text = GetPictureSourceText(it->Number);
                found = true;
                break;
            }
        }
    }
    if (!found) return;
    SetClipboardText(StripTextMarkers(StripTextMarkers(text)));
}

void HandleFunctionKeys(int) {
    Game_InputState& in = g_InputState;
    const bool testPlay = g_TestPlay != 0;
    const bool insideModalWait = InsideModalWait();
    if (g_GameIniSettings.SelectedText_to_ClipBoard_F2 == 1 && in.F2Pressed) CopyShownTextToClipboard();
    if (testPlay && in.F3Pressed) {
        if (g_DebugWindowOpen)
            CloseDebugTextWindow();
        else
            OpenDebugTextWindow(nullptr);
    }
    if (in.F4Pressed && SwitchOn(SwitchWindowSize)) ChangeWindowSize();
    if (in.F5Pressed && SwitchOn(SwitchFrameSkip)) SetFrameSpeedMode((g_GameIniSettings.FrameSkip + 1) % 3);
    if (in.F8Pressed && SwitchOn(SwitchTitleInfo)) g_TitleInfoMode = (g_TitleInfoMode + 1) % 2;
    if (testPlay && in.F7Pressed) ShowPictureInfoView();
    if (in.F9Pressed) {
        if (g_RuntimeState.CursorLockKeyEnabled != 0) {
            g_RuntimeState.ApplyCursorClip(1 - g_RuntimeState.CursorClipMode);
            g_TitleInfoMode = -10;
        }
        if (testPlay) ShowVariableWatchView(1);
    }
    if (in.F11Pressed) {
        if (!testPlay ? SwitchOn(SwitchFullScreen) : in.ShiftHeld != 0) {
            if (insideModalWait)
                ++g_DeferredKeys.FullScreenSwitches;
            else
                ToggleFullScreen();
        } else if (testPlay) {
            if (insideModalWait)
                NoteDataReload();
            else
                ReloadDataForTest();
        }
    }
    if (in.F12Pressed && g_GameIniSettings.F12_Reset != 0 && SwitchOn(SwitchReset)) {
        if (insideModalWait)
            NoteResetToTitle();
        else
            ResetToTitle();
    }
    HandleWindowsKey(insideModalWait);
    if (g_ScreenshotDepth == 0 && VaVor::QueryWindowActive() != 0 && g_GameIniSettings.ScreenShotFlag != 0 &&
        SwitchOn(SwitchScreenshot) && PrintScreenRequested())
        TakeScreenshot();
    // The frame's own call: what the waits of this frame noted (in its update, or in the
    // screenshot notice just shown) is carried out now that nothing holds the old state.
    if (!insideModalWait) CarryOutDeferredKeys();
}
