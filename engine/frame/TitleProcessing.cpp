/*
 * Tears down one run of the game and builds the next in a fixed order, moving a gauge between the
 * steps. Images go first, then the settings and common events are read, sound, replay and
 * databases are renewed, and only then are the global game-state records replaced, because the new
 * player and the start position take values from that data. The common events are optimised near
 * the end, when the records and databases their commands refer to are in place. A damaged settings
 * file or an unreadable common-event file ends the program.
 */
#include "frame/TitleProcessing.h"

#include "core/EngineRandom.h"
#include "core/ProgramEnd.h"
#include "data/BasicGameInfo.h"
#include "data/CommonEventData.h"
#include "data/DataPaths.h"
#include "data/DatabaseFiles.h"
#include "data/GameDatabase.h"
#include "data/GameIni.h"
#include "data/InputReplay.h"
#include "frame/ErrorReporter.h"
#include "frame/InputPolling.h"
#include "frame/PlayerStartup.h"
#include "frame/SceneHost.h"
#include "frame/StartupScreen.h"
#include "interpreter/InterpreterServices.h"
#include "interpreter/SaveFiles.h"
#include "presentation/PresentationServices.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

bool g_TitleFirstPass = false;
bool g_DatabasesLoadedAtStartup = false;

namespace {

// One gauge picture, then one frame's wait.
void GaugeStep(int v) {
    DrawStartupGauge(v);
    VaVor::WaitMs(16);
}

// Graphs are deleted across the whole library, not one by one, so whatever is drawn on later must
// be created again; RunTitleProcessing therefore recreates the work screens after this.
void ReleaseImages() {
    FreeAllImageGrids();
    VaVor::DeleteAllGraphs(0);
    VaVor::ResetSoftImages();
    g_MaskScreens.ReleaseAll();
}

// A file missing from the data folder is looked for in the game folder; a damaged one (reported
// by the reader) ends the program, as the game cannot run on it.
void LoadBasicSettings() {
    const std::string path = JoinGameFolder(g_GameFolder, g_DataFolder) + "BasicData/Game.dat";
    int result = LoadGameDat(g_BasicGameInfo, path, false);
    // Only a result of 0 leads to the game folder; a negative result from the first read skips
    // this one and goes straight to EndProgram.
    if (result == 0) result = LoadGameDat(g_BasicGameInfo, g_GameFolder + "Game.dat", true);
    if (result < 0) EndProgram(1);
}

void ResetSound() {
    // Each sound kind gets a request with id -1, and the old manager is updated three times before
    // the handles are deleted under it. The new manager has its tables sized before its first
    // update.
    for (int kind = 0; kind < SoundKindCount; ++kind) g_SoundManager.PlayById(kind, -1, 0, 0, -1);
    for (int i = 0; i < 3; ++i) g_SoundManager.UpdateFrame();
    DrawStartupGauge(45);
    VaVor::DeleteAllSoundHandles(0);
    g_SoundManager.Assign(Game_SoundManager());
    g_SoundManager.SizeTables();
    g_SoundManager.UpdateFrame();
    DrawStartupGauge(50);
}

void ResetReplay() {
    g_SaveLoadedThisFrame = 0;
    // During playback the recorder holds the recording being read, so it is kept and only its
    // first entry value goes to EngineRandom. The test for an empty list is needed because front()
    // on an empty vector is undefined.
    if (!g_ReplayPlayback) {
        DestroyReplayRecorder(g_ReplayRecorder);
        g_ReplayRecorder = Game_ReplayRecorder();
        InitReplayRecorder(g_ReplayRecorder);
    } else if (!g_ReplayRecorder.EntryValues.empty()) {
        EngineRandom(2, static_cast<std::uint32_t>(g_ReplayRecorder.EntryValues.front()));
    }
}

// Every game-state record replaced by a freshly built one.
void ReplaceGameState() {
    g_RuntimeState = Game_RuntimeState();
    ResetFileSoundSlots(g_RuntimeState);
    DrawStartupGauge(71);
    g_ChangeableDatabase = Game_Database();
    LoadDatabaseFiles(g_ChangeableDatabase, ChangeableDbBaseName);
    g_VariableStore = Game_VariableStore();
    g_SystemState = Game_SystemState();
    g_Player = Game_Player();
    g_Player.SetGraphicFile(g_BasicGameInfo.Text(TextPlayerGraphic));
    g_CurrentMap = Game_MapState();
    g_PictureList = Game_PictureList();
    ResetInputState();
    // The store was assigned from a fresh object above, which overwrote this pointer, so it is set
    // again after both records are replaced.
    g_VariableStore.SystemState = &g_SystemState;
}

void PlaceAtStart() {
    g_RuntimeState.SceneIndex = 1;
    g_CurrentMap.MapNumber = -1;
    g_RuntimeState.TransferPending = 0;
    // The start position of the system database is in tiles; transfers are in half tiles.
    g_RuntimeState.TransferMap = g_SystemDatabase.ReadDbInt(7, 0, 0);
    // A start position of tile 10, 7 becomes 20, 14.
    g_RuntimeState.TransferX = 2 * g_SystemDatabase.ReadDbInt(7, 0, 1);
    g_RuntimeState.TransferY = 2 * g_SystemDatabase.ReadDbInt(7, 0, 2);
}

} // namespace

void RunTitleProcessing(Game_SceneHost* host) {
    VaVor::SelectDrawTarget(-2);
    DrawStartupGauge(kStartupGaugeRelease);
    ReleaseImages();

    DrawStartupGauge(kStartupGaugeLoad);
    if (!g_TitleFirstPass)
        for (int v : {-100, -67, -34, -1}) GaugeStep(v);
    // Copied before the flag is cleared, because the database step further down still has to know
    // which pass this is. A soft reset finds it false and so loads the databases again.
    const bool firstPass = g_TitleFirstPass;
    g_TitleFirstPass = false;
    DrawStartupGauge(20);

    g_RuntimeState.RecreateWorkScreens();
    g_PictureList.FreeImageCache(1);
    if (host != nullptr) ReloadSceneHostSkins(host);

    LoadBasicSettings();
    g_PictureSamplingMode = static_cast<std::int8_t>(g_BasicGameInfo.Setting(SettingFullScreenScaling));
    DrawStartupGauge(30);

    const int runInactive = g_BasicGameInfo.Setting(SettingRunInactive);
    VaVor::SetRunWhileInactiveFlag(runInactive);
    SetDebugWindowRunWhileInactive(runInactive);
    VaVor::SetMouseCursorVisible(g_SystemState.MouseCursorShown);

    g_CommonEventNameIndex.clear();
    InitCommonEventList(g_CommonEvents);
    DrawStartupGauge(33);
    if (LoadCommonEventFile("BasicData/CommonEvent.dat") == 0) {
        // The loader has shown its message; the error log and the log keep why the game ended.
        RecordEndingError(TranslateUiText(u"コモンイベントデータの読み込みに失敗しました"),
                          g_DataFolder + "BasicData/CommonEvent.dat", "");
        EndProgram(1);
    }
    DrawStartupGauge(37);
    RebuildCommonEventNameIndex();
    DrawStartupGauge(40);
    UpdateWindowTitle(2);

    ResetSound();
    ResetReplay();

    // Start-up has just loaded the databases; a test play loads them again.
    if (!(firstPass && g_DatabasesLoadedAtStartup && g_TestPlay == 0)) LoadAllDatabases(false);
    DrawStartupGauge(55);
    g_DatabasesLoadedAtStartup = false;

    g_FontCache.SelectDefaultFonts();
    DrawStartupGauge(63);
    LoadIconList();
    g_RuntimeState.RecreateWorkScreens();
    DrawStartupGauge(67);

    ReplaceGameState();
    DrawStartupGauge(77);
    // Must follow ReplaceGameState, which would otherwise discard the four values together with
    // the old store.
    for (int n = 1; n <= 4; ++n) g_VariableStore.WriteSystemValue(n, -1);
    g_Player.ApplyGameSettings();

    SetFrameSpeedMode(g_GameIniSettings.FrameSkip);
    DrawStartupGauge(80);

    Game_SaveCache freshCache;
    InitSaveCache(freshCache);
    AssignSaveCache(g_SaveCache, std::move(freshCache));

    PlaceAtStart();
    g_RuntimeState.RecreateWorkScreens();
    // The tilesets live inside g_CurrentMap, so they are loaded after that record has been
    // replaced.
    LoadTilesetFile(g_CurrentMap.Tilesets);
    DrawStartupGauge(85);

    if (g_TestPlay != 0) {
        BuildDbNameIndexes();
        g_TitleInfoMode = 1;
    } else {
        g_TitleInfoMode = -10;
    }

    UpdateWindowTitle(3);
    DrawStartupGauge(90);
    // Preparation resolves operands to pointers, so it runs after the databases are loaded and the
    // game-state records replaced.
    OptimizeCommonEvents(g_VariableStore);
    DrawStartupGauge(100);
    UpdateWindowTitle(4);
    ResetEventRunner(g_MainEventRunner, 1);

    LinkDatabases();

    for (int v : {100, 130, 160, 190}) GaugeStep(v);
    DrawStartupGauge(kStartupGaugeRelease);
}
