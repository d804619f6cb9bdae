#include "frame/PlayerStartup.h"

#include "core/ProgramEnd.h"
#include "data/BasicGameInfo.h"
#include "data/DataErrorReport.h"
#include "data/DataMessageBox.h"
#include "data/DataPaths.h"
#include "data/DatabaseFiles.h"
#include "data/FileUtilities.h"
#include "data/GameIni.h"
#include "data/TextEncoding.h"
#include "frame/ArchiveProbe.h"
#include "frame/ErrorReporter.h"
#include "frame/SceneHost.h"
#include "frame/StartupScreen.h"
#include "frame/TitleProcessing.h"
#include "interpreter/InterpreterServices.h"
#include "interpreter/SaveFileVariables.h"
#include "presentation/PresentationServices.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"
#include "world/WorldServices.h"

#include "VaArchive_Folder.h"
#include "VaChar.h"
#include "VaFile.h"
#include "VaFont.h"
#include "VaInput.h"
#include "VaLog.h"
#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"
#include "platform/gdi_text/GdiText.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

namespace {

// False when another copy of the player runs in this game folder: this copy then leaves the
// settings file to the other.
bool SettingsFileOurs = true;

// The scene host lives from the end of start-up to the end of the main loop, or to an end that
// comes from inside a frame; the teardown of a host already destroyed (or never built) does nothing.
Game_SceneHost SceneHost;

// The thread that runs the player (start-up, frames, the end); none until start-up begins, when
// the loaders are driven by a test or a tool and the calling thread is taken for it.
std::thread::id PlayerThread;

// How far the end has come: it runs once, and a second end (a fatal error met while the end runs)
// must not start it again.
enum class EndStage { Running, ShuttingDown, Exiting };
std::atomic<EndStage> Stage{EndStage::Running};

bool OnPlayerThread() {
    return PlayerThread == std::thread::id() || PlayerThread == std::this_thread::get_id();
}

// Leaves at once with exitCode, running no destructor and no exit handler: for an end asked for
// while another runs, or from a thread of its own, while other threads may still use the globals.
// The logs are complete on disk (each line is closed as it is written).
[[noreturn]] void LeaveAtOnce(int exitCode) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}

// True for the first end on the player's thread; it then owns the end.
bool BeginEnd(EndStage stage) {
    EndStage expected = EndStage::Running;
    return OnPlayerThread() && Stage.compare_exchange_strong(expected, stage);
}

void TestPlayLog(std::u16string_view key) {
    if (g_TestPlay != 0) VaVor::LogWrite(TranslateUiText(key));
}

// The English name of the system locale's language: "Japanese" for a Japanese locale.
std::string SystemLanguageEnglishName() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        const std::string locale(value);
        if (locale.rfind("ja", 0) == 0) return "Japanese";
        return "English";
    }
    return "English";
}

// The monitor under the mouse cursor, among the rectangles of all monitors.
void RecordLaunchMonitor() {
    MonitorRectList monitors;
    Win32::EnumDisplayMonitors(nullptr, nullptr, CollectMonitorRect,
                               reinterpret_cast<Win32::LPARAM>(&monitors));
    Win32::POINT cursor = {0, 0};
    if (!Win32::GetCursorPos(&cursor)) return;
    const Win32::RECT* nearest = nullptr;
    long long nearestDistance = 0;
    for (int i = 0; i < monitors.Count; ++i) {
        const Win32::RECT& rect = monitors.Rects[i];
        const long long dx = cursor.x < rect.left ? rect.left - cursor.x
                                                  : (cursor.x >= rect.right ? cursor.x - rect.right + 1 : 0);
        const long long dy = cursor.y < rect.top ? rect.top - cursor.y
                                                 : (cursor.y >= rect.bottom ? cursor.y - rect.bottom + 1 : 0);
        const long long distance = dx * dx + dy * dy;
        if (nearest == nullptr || distance < nearestDistance) {
            nearest = &rect;
            nearestDistance = distance;
        }
    }
    if (nearest != nullptr) g_LaunchMonitorRect = *nearest;
}

// The names of the files of the current folder that match pattern, in listing order.
std::vector<std::u16string> ListCurrentFolder(const char16_t* pattern) {
    std::vector<std::u16string> names;
    Win32::WIN32_FIND_DATAW data{};
    Win32::HANDLE find = Win32::FindFirstFileW(pattern, &data);
    if (find == Win32::INVALID_HANDLE_VALUE) return names;
    do {
        if ((data.dwFileAttributes & Win32::FILE_ATTRIBUTE_DIRECTORY) == 0)
            names.emplace_back(data.cFileName);
    } while (Win32::FindNextFileW(find, &data));
    Win32::FindClose(find);
    return names;
}

void SetCurrentFolder(const std::string& folder) {
    Win32::SetCurrentDirectoryW(Utf8ToWideString(folder).c_str());
}

// Every "*.ttf" and "*.ttc" of the game folder and of the data folder, added for the run.
void AddPrivateFonts() {
    g_PrivateFontFiles.clear();
    const auto addFrom = [](const std::u16string& prefix) {
        for (const char16_t* pattern : {u"*.ttf", u"*.ttc"})
            for (const std::u16string& name : ListCurrentFolder(pattern)) {
                Win32::AddFontResourceExW(name.c_str(), Win32::FR_PRIVATE, nullptr);
                g_PrivateFontFiles.push_back(prefix + name);
            }
    };
    SetCurrentFolder(g_GameFolder);
    addFrom(u"");
    SetCurrentFolder(g_DataPath);
    addFrom(Utf8ToWideString(g_DataFolder));
    SetCurrentFolder(g_GameFolder);
}

void PumpAfterPreload() {
    VaVor::PumpMessages();
}

int ShowStartupMessage(std::u16string_view text, std::u16string_view caption, unsigned int type = 0) {
    return ShowDataMessage(text, caption, type);
}

void ShowStartFailedMessage() {
    ShowStartupMessage(u"起動に失敗しました。\r\nすでにPirvo."
                       u"exeが実行されている可能性があります。\r\n\r\n※タスクバー上にもPirvoを確認できな"
                       u"い場合は、\r\n　C"
                       u"trl+Alt+Delの「タスクマネージャ」からPirvoプロセスを切ってください。",
                       u"エラー");
}

// The main loop: the current scene while the library reports no end; a scene index of 0 runs
// title processing again (a soft reset), -1 leaves.
void RunMainLoop() {
    while (VaVor::PumpMessages() == 0) {
        RunCurrentScene(&SceneHost);
        if (g_RuntimeState.SceneIndex == 0) {
            g_ResetFlag = 1;
            RunTitleProcessing(&SceneHost);
        } else if (g_RuntimeState.SceneIndex == -1) {
            break;
        }
    }
}

} // namespace

namespace {

// The command line's words, each cut to wordBytes.
std::vector<std::string> SplitWords(const std::string& commandLine, std::size_t wordBytes) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (static_cast<int>(words.size()) < kCommandLineWordLimit) {
        while (at < commandLine.size() && std::isspace(static_cast<unsigned char>(commandLine[at]))) ++at;
        if (at >= commandLine.size()) break;
        const std::size_t start = at;
        while (at < commandLine.size() && !std::isspace(static_cast<unsigned char>(commandLine[at]))) ++at;
        words.push_back(commandLine.substr(start, std::min(at - start, wordBytes)));
    }
    return words;
}

} // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    return SplitWords(commandLine, kCommandLineWordBytes);
}

PlayerCommandLine ParseCommandLine(const std::string& commandLine) {
    // Whole words: a data folder's path is never cut (the names sought are all shorter than a word's
    // limit, so whole words match as cut ones would).
    const std::vector<std::string> words = SplitWords(commandLine, std::string::npos);
    // A word the command line does not supply counts as empty.
    const auto word = [&](std::size_t i) { return i < words.size() ? words[i] : std::string(); };
    PlayerCommandLine parsed;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kCommandLineWordLimit); ++i) {
        const std::string current = word(i);
        if (current.empty()) break;
        if (current == "Test_Of_Main") {
            parsed.TestPlay = 1;
        } else if (current == "-f") {
            parsed.DataFolderGiven = true;
            parsed.DataFolder = word(i + 1) + "/";
            ++i;
        }
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(kCommandLineWordLimit); ++i) {
        const std::string current = word(i);
        if (current.empty()) break;
        if (current == "Use_Debug_Window") parsed.DebugWindow = true;
    }
    return parsed;
}

ScreenGeometry DeriveScreenGeometry(const BasicGameInfo& info, int desktopColourDepth) {
    ScreenGeometry geometry;
    geometry.ColourBits = desktopColourDepth == 16 ? 16 : 32;
    const int chip = info.Setting(SettingChipSize);
    if (chip == 48 || chip == 40 || chip == 32 || chip == 16) geometry.ChipSize = chip;
    geometry.WindowScale = static_cast<std::int8_t>(info.Setting(SettingWindowScale));
    if (info.Setting(SettingCustomScreenSize) == 1 && info.ScreenWidth() == 320 && info.ScreenHeight() == 240)
        geometry.WindowScale = 2;
    geometry.Width = info.ScreenWidth() * geometry.WindowScale;
    geometry.Height = info.ScreenHeight() * geometry.WindowScale;
    return geometry;
}

int DeriveFrameTicks(int frameRate) {
    return 60 / std::max(1, frameRate);
}

namespace {

// What one start-up step hands to a later one: the command line's switches, the desktop's depth
// and the values read from the settings file (the window mode as start-up has settled it).
struct StartUpValues {
    PlayerCommandLine CommandLine;
    int DesktopDepth = 0;
    std::int32_t StartMarker = 0, SoftMode = 0, WindowMode = 1, SeAndBgm = 3, FrameSkip = 0;
};

// Errors of the data layer go to the engine's error reporter and name the running event.
void RouteDataErrorsToReporter() {
    g_DataReports = {ReportEngineError, EngineErrorReportShown, RecordEndingError, FormatEventLocation};
}

// Test play and the data folder from the command line; the whole line is kept as it came.
PlayerCommandLine ReadCommandLine(const char* commandLine) {
    g_CommandLineText = commandLine != nullptr ? commandLine : "";
    const PlayerCommandLine parsed = ParseCommandLine(commandLine != nullptr ? commandLine : "");
    g_TestPlay = parsed.TestPlay;
    g_DataFolder = parsed.DataFolderGiven ? parsed.DataFolder : "Data/";
    return parsed;
}

// The library switches that come before anything else, and the message language.
void SetLibrarySwitchesAndLanguage() {
    VaVor::LogSetEnabled(g_TestPlay);
    VaVor::SetNarrowCodePage(VaVor::CHAR_FORMAT_UTF8);
    VaVor::RequestXAudio2Output(1);
    g_UiLanguage = SystemLanguageEnglishName() == "Japanese" ? 0 : 1;
}

// The desktop's colour depth, read before anything else touches the display.
int ReadDesktopDepth() {
    const int desktopDepth = VaVor::ReadDesktopColorDepth();
    // The installed fonts are listed on a thread of their own while the window and the library
    // start: the library's first font then finds the list read. Once the desktop is read: starting
    // the display connection may fork a helper (the session bus's launcher), and a fork waits for
    // the reading to end.
    Win32::PrefetchInstalledFaces();
    return desktopDepth;
}

// A copy of the player already running in this game folder, perhaps still starting (with the start
// marker set), is found before anything is written: this copy then shows the message of a failed
// start and gives up the folder, leaving the other's log and settings file as they are. False then.
bool ClaimGameFolder() {
    if (LockGameFolder(GetProgramFolder())) return true;
    VaVor::LogSetEnabled(0);
    SettingsFileOurs = false;
    ShowStartFailedMessage();
    return false;
}

// The test-play log notes the start of initialisation; input, the window icon and hardware
// drawing are chosen.
void BeginInitialisation() {
    TestPlayLog(u"Main 初期化開始\n");
    VaVor::SetDirectInputUse(1);
    VaVor::SetWindowIconResource(100);
    VaVor::SetHardwareRendering(1);
}

// The game folder, the data path, and the test-play marker that relaxes a check of the interpreter.
void LocateFolders() {
    // The program's folder as the system names it: a backslash in it is a character of a name.
    g_GameFolder = GetProgramFolder();
    g_DataPath = JoinGameFolder(g_GameFolder, g_DataFolder);
    // A folder the system cannot look into (a path past its length limit) has no marker file; the
    // archive check then reports the folder.
    if (g_TestPlay != 0 && PathExists(g_GameFolder + "Game_PosErrorStop.txt")) g_PosErrorStopFlags |= 1;
}

// The lines of the start-up's settling of downloads for the run's error log, which begins later
// (TakeMainWindow): the zip extractions a stop left, and the merge of the download work folder; each
// empty when it left nothing.
std::string DownloadsSettledLine, WorkFolderLine;

// Archive folders on, what the last run's downloads left settled (before anything of the game is
// read), its download work folder gone, and the data archives checked; false when the check has
// reported a folder or archive the game cannot start on.
bool CheckArchives() {
    VaVor::EnableArchiveFolders(1);
    // Which key file the archives use is known only once the settling and the merge have brought
    // what they bring: until then, every place the search may take one from is the game's own, so
    // that neither replaces the game's key nor puts another before it.
    g_ArchiveKeyFiles = ArchiveKeyFileCandidates();
    DownloadsSettledLine = SettleInterruptedDownloads(g_GameFolder);
    WorkFolderLine = RemoveDownloadWorkFolder();
    return CheckDataArchives(g_GameFolder, g_ArchiveExtension) == 0;
}

// The basic settings file. A missing file leaves the built-in settings (title processing looks in
// the game folder too); a damaged one has been reported, and the game cannot start on it: false.
bool ReadBasicSettingsFile() {
    return LoadGameDat(g_BasicGameInfo, JoinGameFolder(g_GameFolder, g_DataFolder) + "BasicData/Game.dat",
                       true) >= 0;
}

// The library switches the basic settings decide, MIDI assumed present, and the two settings bytes
// that may not be below 4.
void ApplyBasicSettings() {
    VaVor::SetAlphaImageFileUse(0);
    VaVor::SetVolumeCurveMode(g_BasicGameInfo.GameDataVersion() <= 210 ? 1 : 0);
    VaVor::SetRunWhileInactiveFlag(1);
    g_MidiAvailable = 1;
    for (int index : {15, 16})
        if (g_BasicGameInfo.Settings[index] < 4) g_BasicGameInfo.Settings[index] = 4;
    TestPlayLog(u"ゲーム基本情報ファイル読み込み完了\n");
}

// The screen's chip size, scale and size, the library's screen mode, and the frame ticks.
void SetScreenGeometry(int desktopDepth) {
    const ScreenGeometry geometry = DeriveScreenGeometry(g_BasicGameInfo, desktopDepth);
    g_ChipSize = geometry.ChipSize;
    g_WindowScale = geometry.WindowScale;
    g_ScreenWidth = geometry.Width;
    g_ScreenHeight = geometry.Height;
    VaVor::SetScreenMode(g_ScreenWidth, g_ScreenHeight, geometry.ColourBits, 60);
    VaVor::SetWindowResizable(1, 1);
    VaVor::SetFullScreenScaleMode(g_BasicGameInfo.Setting(SettingFullScreenScaling) == 1 ? 0 : 1, 0);
    g_FrameTicks = DeriveFrameTicks(g_BasicGameInfo.Setting(SettingFrameRate));
}

// The system state's defaults, then the settings file.
void ReadSettingsFile(StartUpValues& values) {
    g_SystemState.ResetDefaults();
    ReadGameIni(&values.StartMarker, &values.SoftMode, &values.WindowMode, &values.SeAndBgm,
                &values.FrameSkip);
}

// The display the settings file names, or the one under the mouse cursor when it names none.
void SelectStartDisplay() {
    VaVor::CountDisplays();
    if (g_GameIniSettings.Display_Number >= 1) {
        VaVor::SelectDisplay(g_GameIniSettings.Display_Number - 1);
    } else {
        VaVor::SelectDisplay(-1);
        RecordLaunchMonitor();
    }
}

// Window mode or full screen (a 24-bit desktop allows no window), the display, and the Direct3D
// version the settings file asks for.
void ChooseDisplayAndWindowMode(StartUpValues& values) {
    if (values.DesktopDepth == 24 && values.WindowMode == 1) {
        values.WindowMode = 0;
        ShowStartupMessage(u"24ビットカラーの画面モードでは、\r\nウィンドウモードでの起動ができません。\r\n強"
                           u"制的に全画面で起動します。",
                           u"画面モード調整");
    }
    SelectStartDisplay();
    VaVor::ChangeWindowMode(values.WindowMode == 1 ? 1 : 0);
    if (g_GameIniSettings.Old_DirectX_Use == 1) VaVor::ChooseDirect3DVersion(1);
}

// A start marker left set by the previous start means it failed: this start runs in a window and
// says how to start in software drawing. The settings file keeps the window mode chosen.
void AnswerPreviousFailedStart(StartUpValues& values) {
    if (values.StartMarker == 1) {
        values.WindowMode = 1;
        VaVor::ChangeWindowMode(1);
        ShowStartupMessage(
            u"前回の起動失敗を検知しました。\r\nこのあと起動に失敗した場合は、【ゲームを閉じた後】、以下のど"
            u"ちらかをお試しください。\r\n\r\n-"
            u"「Config」を起動し「グラフィック表示モード」を「ソフトウェアモード」にする。\r\n\r\n- "
            u"または「Game.ini」を開き「SoftModeFlag」の行を「SoftModeFlag=1」に書き替える。",
            u"起動中です、初期化処理を行っています");
    }
    g_GameIniSettings.WindowModeFlag = values.WindowMode;
}

// Software drawing; or, with hardware drawing, the start marker set in the settings file until the
// library has started, so that a crash while it starts is found by the next start. The start's
// writes carry the frame skip read, so that a start or a run that never reaches the orderly end
// leaves the user's setting in the file.
void ChooseDrawingOrSetStartMarker(const StartUpValues& values) {
    if (values.SoftMode == 1) {
        VaVor::SetHardwareRendering(0);
        VaVor::SetDirect3D11Allowed(0);
        VaVor::SetPaletteTextureUse(0);
    } else {
        WriteGameIni(1, values.FrameSkip);
    }
}

// The window's style, title and scale rates, then the media library; false when the library could
// not start, after the message of a failed start and with the start marker cleared.
bool StartMediaLibrary(const StartUpValues& values) {
    VaVor::SelectWindowStyle(7);
    UpdateWindowTitle(-1);
    VaVor::SetWindowScaleRates(1.0, -1.0);
    if (VaVor::LibInit() != -1) return true;
    ShowStartFailedMessage();
    WriteGameIni(0, values.FrameSkip);
    return false;
}

// The start-up screen's images, then its fade-in.
void FadeInStartupScreen() {
    UpdateWindowTitle(0);
    DrawStartupGauge(kStartupGaugeLoad);
    for (int v = -100; v <= 0; v += 10) {
        DrawStartupGauge(v);
        VaVor::WaitMs(16);
    }
}

// The data archives read into memory as far as the budget allows.
void PreloadArchives() {
    g_PreloadedArchives.clear();
    PreloadDataArchives(g_GameFolder, GetArchivePreloadBudget(), g_PreloadedArchives, PumpAfterPreload);
}

// The main window and its hooks, the old error log deleted, and the loading caption one step on.
void TakeMainWindow() {
    DrawStartupGauge(7);
    g_MainWindow = VaVor::QueryMainWindow();
    VaVor::SetUserMessageHook(TrackWindowMaximised);
    VaVor::SetImageTransferOption(0);
    DeleteErrorLog();
    for (std::string* line : {&DownloadsSettledLine, &WorkFolderLine})
        if (!line->empty()) AppendErrorLogLine(std::exchange(*line, {}));
    VaVor::SetUserHookHandled(0);
    UpdateWindowTitle(1);
}

// The debug window beside the game's window, when the command line asks for it and the game runs
// in a window.
void OpenDebugWindowIfAsked(Win32::HINSTANCE instance, const StartUpValues& values) {
    if (values.CommandLine.DebugWindow && values.WindowMode != 0)
        OpenDebugTextWindow(const_cast<void*>(static_cast<const void*>(instance)));
}

// The MIDI library and device for a game that plays MIDI; without the library the game runs
// without MIDI, after a message.
void OpenMidi() {
    if (g_BasicGameInfo.Setting(SettingMidiUse) != 1) return;
    if (LoadMidiLibrary() != 0) {
        ShowMidiLibraryMissing();
        g_MidiAvailable = 0;
    } else {
        MidiOpenDevice(GetMidiPlayer(), g_BasicGameInfo.Setting(SettingMidiDevice) == 0 ? -1 : -1100);
    }
}

// The start completed: the start marker cleared, and the clipboard's text as it was kept.
void CompleteStart(const StartUpValues& values) {
    WriteGameIni(0, values.FrameSkip);
    g_StartupClipboardText = WideToUtf8String(GetClipboardTextW());
}

// The databases and their name indexes, then the scene host and the hook that restores its graphics.
void LoadDatabasesAndBuildSceneHost() {
    DrawStartupGauge(12);
    LoadAllDatabases(false);
    BuildDbNameIndexes();
    InitSceneHost(&SceneHost);
    VaVor::SetRestoreHook(RestoreEngineGraphics);
    DrawStartupGauge(17);
}

// Title processing in its first-pass form, with the databases start-up has loaded.
void RunFirstTitleProcessing() {
    TestPlayLog(u"タイトル処理開始\n");
    g_TitleFirstPass = true;
    g_DatabasesLoadedAtStartup = true;
    RunTitleProcessing(&SceneHost);
}

// After the main loop: the scene host down and the deferred saves written; a window asked to close
// ends the program here.
void EndAfterMainLoop() {
    DestroySceneHost(&SceneHost);
    FlushDeferredSaves();
    if (VaVor::CheckWindowCloseRequested(0) != 0) ShutdownEngine();
}

// The start-up sequence, title processing and the main loop (StartUpAndRun). A step that fails has
// reported the failure; start-up then ends with -1.
int RunStartUp(Win32::HINSTANCE instance, const char* commandLine) {
    StartUpValues values;
    RouteDataErrorsToReporter();
    values.CommandLine = ReadCommandLine(commandLine);
    SetLibrarySwitchesAndLanguage();
    values.DesktopDepth = ReadDesktopDepth();

    if (!ClaimGameFolder()) return -1;
    BeginInitialisation();
    LocateFolders();
    if (!CheckArchives()) return -1;

    if (!ReadBasicSettingsFile()) return -1;
    ApplyBasicSettings();
    SetScreenGeometry(values.DesktopDepth);

    ReadSettingsFile(values);
    ChooseDisplayAndWindowMode(values);
    AnswerPreviousFailedStart(values);

    ChooseDrawingOrSetStartMarker(values);
    if (!StartMediaLibrary(values)) return -1;
    FadeInStartupScreen();

    AddPrivateFonts();
    PreloadArchives();

    TakeMainWindow();
    OpenDebugWindowIfAsked(instance, values);
    OpenMidi();
    CompleteStart(values);

    LoadDatabasesAndBuildSceneHost();

    RunFirstTitleProcessing();
    RunMainLoop();
    EndAfterMainLoop();
    return 0;
}

} // namespace

int StartUpAndRun(Win32::HINSTANCE instance, const char* commandLine) {
    PlayerThread = std::this_thread::get_id();
    const int result = RunStartUp(instance, commandLine);
    if (result == -1) g_ShutdownExitCode = 1;
    return result;
}

namespace {

// The steps of the orderly end, on the player's thread, once.
[[noreturn]] void RunShutdown() {
    // An end from inside a frame leaves the scene host built; the main loop's end has taken it down.
    DestroySceneHost(&SceneHost);
    if (g_DebugWindowOpen != 0) CloseDebugTextWindow();
    WaitForDownloadThread();
    for (const std::string& path : g_PreloadedArchives) VaVor::ReleaseArchiveFile(path.c_str());
    VaVor::DropMaskLayer();
    VaVor::DeleteAllGraphs(0);
    VaVor::ResetSoftImages();
    VaVor::DeleteAllFonts();
    VaVor::DeleteAllSoundHandles(0);
    if (g_MidiAvailable == 1) MidiClearList(GetMidiPlayer());
    if (SettingsFileOurs) WriteGameIni(0, g_GameIniSettings.FrameSkip);
    Win32::Sleep(100);
    if (!g_GameFolder.empty()) SetCurrentFolder(g_GameFolder);
    for (const std::u16string& font : g_PrivateFontFiles)
        Win32::RemoveFontResourceExW(font.c_str(), Win32::FR_PRIVATE, nullptr);
    VaVor::LibEnd();
    LeaveProcess(g_ShutdownExitCode);
}

} // namespace

void ShutdownEngine() {
    if (!BeginEnd(EndStage::ShuttingDown)) LeaveAtOnce(g_ShutdownExitCode);
    RunShutdown();
}

void EndProgram(int exitCode) {
    if (!BeginEnd(EndStage::ShuttingDown)) LeaveAtOnce(exitCode);
    g_ShutdownExitCode = exitCode;
    RunShutdown();
}

void LeaveProcess(int exitCode) {
    if (!OnPlayerThread() || Stage.exchange(EndStage::Exiting) == EndStage::Exiting) LeaveAtOnce(exitCode);
    // The restart comes here with the scene host still built.
    DestroySceneHost(&SceneHost);
    // The library's threads have ended with it; the download worker is the engine's own.
    WaitForDownloadThread();
    std::exit(exitCode);
}

int PlayerEntry(Win32::HINSTANCE instance, Win32::HINSTANCE, const char* commandLine, int) {
    StartUpAndRun(instance, commandLine);
    ShutdownEngine();
}
