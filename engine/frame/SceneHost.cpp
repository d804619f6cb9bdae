/*
 * Runs the game scene as a loop of frames: wait for the frame's time, show the previous picture,
 * read input, update the game, then draw if the pacing allows it. RunGameScene drives the loop,
 * PaceFrame sets DrawFlag, and StepGameFrame updates and draws or marks the frame as undrawn
 * through DrewLastFrame, which the next PaceFrame reads. The host owns the sprites, layers and
 * windows, and some globals alias them, so creation and deletion keep both in step. Sprites are
 * bound to characters held by g_Player and g_CurrentMap, so RebuildMapView has to run when those
 * characters are replaced. SceneIndex of g_RuntimeState ends the loop once an update moves it away
 * from 1.
 */
#include "frame/SceneHost.h"

#include "data/BasicGameInfo.h"
#include "data/CommonEventData.h"
#include "data/GameDatabase.h"
#include "data/InputReplay.h"
#include "data/TextEncoding.h"
#include "frame/ErrorReporter.h"
#include "frame/FrameRate.h"
#include "frame/FunctionKeys.h"
#include "frame/InputPolling.h"
#include "frame/MapSceneDrawing.h"
#include "frame/PlayerStartup.h"
#include "frame/TitleBar.h"
#include "interpreter/InterpreterServices.h"
#include "interpreter/ParallelCommonEvents.h"
#include "interpreter/SaveFileVariables.h"
#include "presentation/PresentationServices.h"
#include "world/SystemState.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Optional hook that receives the name of a step just before the step runs; null turns it off.
SceneStepRecorder g_SceneStepRecorder = nullptr;

namespace {

// The frame counter wraps here.
constexpr int FrameCounterModulus = 10000000;
// Below this many loop iterations per second the coarse pacing takes over.
constexpr int PrecisePacingLoopRate = 54;
// The precise pacing spins until this many microseconds have passed since the last frame start.
constexpr std::uint64_t PreciseFrameUs = 16650;
// Game data of this version and below runs the older update order.
constexpr int OldUpdateOrderVersion = 230;
// Replay fast-forward targets: the fast key, and the fast and faster keys together.
constexpr int ReplayFastTargetMs = 5;
constexpr int ReplayFasterTargetMs = 1;

// Call this before the step itself, so that the recorded order is the order of execution,
// including a step that returns early.
void RecordSceneStep(const char* step) {
    if (g_SceneStepRecorder != nullptr) g_SceneStepRecorder(step);
}

int LibraryNowMs() {
    return VaVor::GetMsTick();
}
std::uint64_t LibraryNowUs() {
    return VaVor::GetUsTick();
}
void LibraryWaitMs(int milliseconds) {
    VaVor::WaitMs(milliseconds);
}
int LibraryPump() {
    return VaVor::PumpMessages();
}

// The pacing code takes its time, waits and message pumping from this copy, so SetFramePacingClock
// can replace them all together.
FramePacingClock g_Clock = DefaultFramePacingClock();

// ZOLK_UNPACED=1 skips every pacing wait (tests and benchmarks).
bool UnpacedRun() {
    const char* text = std::getenv("ZOLK_UNPACED");
    return text != nullptr && std::strcmp(text, "1") == 0;
}

// Zero and negative waits never reach the clock. An unpaced run skips only the wait; callers still
// do their bookkeeping as if it had happened.
void PacingWait(const FramePacingInput& input, int milliseconds) {
    if (!input.Unpaced && milliseconds > 0) g_Clock.WaitMs(milliseconds);
}

// The vector owns its sprites. Clearing it after the deletes leaves no stale pointers, so a second
// call does nothing.
void DeleteSprites(std::vector<Game_CharacterSprite*>& sprites) {
    for (Game_CharacterSprite* sprite : sprites) delete sprite;
    sprites.clear();
}

// A sprite bound to the character (binding loads its chip).
Game_CharacterSprite* NewBoundSprite(Game_Character* character) {
    auto* sprite = new Game_CharacterSprite(character);
    character->SpriteBound = 1;
    return sprite;
}

void CloseWindows(Game_SceneHost* host) {
    if (host->MessageWindow != nullptr) host->MessageWindow->Close();
    if (host->ChoiceWindow != nullptr) host->ChoiceWindow->Close();
}

// The update of a frame, in the order the game-data version selects.
void UpdateGameFrame(Game_SceneHost* host) {
    // Version 230 still takes the old order and 231 is the first to take the new one. The new
    // order splits the player's update around the events and scrolls the layers before them; the
    // old order updates the player once after the events and scrolls last.
    const bool newOrder = g_BasicGameInfo.GameDataVersion() > OldUpdateOrderVersion;
    RecordSceneStep("MapUpdate");
    g_CurrentMap.UpdateFrame();
    if (newOrder) {
        RecordSceneStep("PlayerUpdate(0,1)");
        g_Player.UpdateFrame(0, 1);
        RecordSceneStep("ScrollMapLayers");
        ScrollMapLayers(host);
        RecordSceneStep("PollDownload");
        PollDownload();
    }
    RecordSceneStep("MainRunner");
    UpdateEventRunner(g_MainEventRunner);
    RecordSceneStep("ParallelCommonEvents");
    for (ParallelCommonRunner& runner : g_CurrentMap.ParallelRunners) RunParallelCommonRunner(runner);
    // The events may have loaded a save, asked for a reset or ended the scene. The rest of the
    // update is then left out, and StepGameFrame rebinds the view if a save was loaded.
    if (g_SaveLoadedThisFrame || g_ResetFlag || g_RuntimeState.SceneIndex == -1) return;
    if (newOrder) {
        RecordSceneStep("PlayerUpdate(1,0)");
        g_Player.UpdateFrame(1, 0);
    } else {
        RecordSceneStep("PlayerUpdate(1,1)");
        g_Player.UpdateFrame(1, 1);
    }
    // A transfer requested by this frame's events is applied here, after the player's update and
    // before the windows and pictures are updated.
    if (g_RuntimeState.TransferPending) {
        RecordSceneStep("ApplyMapTransfer");
        ApplyMapTransfer(host);
    }
    RecordSceneStep("ChoiceWindowUpdate");
    if (host->ChoiceWindow != nullptr) host->ChoiceWindow->UpdateFrame();
    RecordSceneStep("MessageWindowUpdate");
    if (host->MessageWindow != nullptr) host->MessageWindow->UpdateFrame();
    RecordSceneStep("UpdateAllPictures");
    UpdateAllPictures();
    RecordSceneStep("SoundManagerUpdate");
    g_SoundManager.UpdateFrame();
    RecordSceneStep("RuntimeStateUpdate");
    g_RuntimeState.UpdateFrame();
    RecordSceneStep("ToneAndFlash");
    g_SystemState.UpdateToneAndFlash();
    if (!newOrder) {
        RecordSceneStep("ScrollMapLayers");
        ScrollMapLayers(host);
        RecordSceneStep("PollDownload");
        PollDownload();
    }
}

// Restarts the music (kind 0) or background sound (kind 1) after a reset. A sound played from a
// file (a reserved row, -3, or a row beyond its list) is registered again from its saved file
// name into the first reserved row; without a name nothing plays.
void RestartBackgroundSound(int kind, std::int32_t number) {
    // Music is read from database type 1 and background sound from type 2.
    const std::int32_t dbType = kind + 1;
    const std::int32_t rows = g_SystemDatabase.GetDbDataCount(dbType);
    const std::int32_t firstFileRow = g_RuntimeState.FileSoundFirstSlot[static_cast<std::size_t>(kind)];
    // With 10 rows and a first file row of 8, number 3 plays as it is, while 8, 12 and -3 go
    // through the saved file name. The max treats a negative row count as 0, so that -1 is not
    // caught by the comparison and passes through unchanged.
    if (number == -3 || number >= std::max(rows, 0) || (number >= 0 && number >= firstFileRow)) {
        const std::string& file = kind == 0 ? g_SystemState.BgmFile : g_SystemState.BgsFile;
        if (file.empty()) {
            number = -1;
        } else {
            number = g_SoundManager.RestoreFileSound(
                kind, file, kind == 0 ? g_SystemState.BgmVolume : g_SystemState.BgsVolume,
                kind == 0 ? g_SystemState.BgmTempo : g_SystemState.BgsTempo,
                kind == 0 ? g_SystemState.BgmLoopPointOrKeyShift : g_SystemState.BgsLoopPointMs);
        }
    }
    g_SoundManager.PlayById(kind, number, 20, 0, -1);
}

// A save loaded by this frame's events replaced the player, the party and the map's events that
// the sprites were bound to: the view is bound to the loaded game before this frame reloads chips
// or draws. The next frame's reset handling rebuilds it once more, as after any reset.
void BindMapViewToLoadedGame(Game_SceneHost* host) {
    RecordSceneStep("BindMapViewToLoadedGame");
    RebuildMapView(host);
}

// The reset handling of the first frame after a soft reset, a loaded save or a reset request.
void HandleFrameReset(Game_SceneHost* host) {
    RecordSceneStep("ResetHandling");
    // The image grids are freed before the view is rebuilt, because binding a sprite loads its
    // chip and those loads have to follow the freeing.
    if (host->ChoiceWindow != nullptr) host->ChoiceWindow->Close();
    FreeAllImageGrids();
    RebuildMapView(host);
    if (host->ChoiceWindow != nullptr) host->ChoiceWindow->LoadSkin();
    if (host->MessageWindow != nullptr) {
        host->MessageWindow->Close();
        host->MessageWindow->LoadSkin();
    }
    // Both flags must be cleared before UpdateGameFrame runs later in this same frame, since it
    // stops after the events while either is set.
    g_ResetFlag = 0;
    g_SaveLoadedThisFrame = 0;

    // The row numbers are copied out before -100 overwrites them, because the restarts below still
    // need the old values.
    const std::int32_t music = g_SystemState.CurrentBgmRow;
    const std::int32_t background = g_SystemState.CurrentBgsRow;
    g_SystemState.CurrentBgmRow = -100;
    g_SystemState.CurrentBgsRow = -100;
    RestartBackgroundSound(0, music);
    RestartBackgroundSound(1, background);

    g_ChangeableDatabase.SystemDb = &g_SystemDatabase;
    g_ChangeableDatabase.UserDb = &g_UserDatabase;
    g_ChangeableDatabase.ChangeableDb = &g_ChangeableDatabase;
    EnsureCommonEventSlot(g_CommonEvents);
    LoadCommonEventFile("BasicData/CommonEvent.dat");
    OptimizeCommonEvents(g_VariableStore);
    // The request is cleared and the events are reloaded before the main runner is reset and the
    // map gets its update with argument 1.
    if (g_CurrentMap.RebuildEventsRequest) {
        g_CurrentMap.RebuildEventsRequest = 0;
        g_CurrentMap.ReloadMapEvents(g_CurrentMap.MapNumber);
    }
    ResetEventRunner(g_MainEventRunner, 1);
    g_CurrentMap.UpdateFrame(1);
    // The wiped screen is presented at once, ahead of this frame's update and drawing.
    if (g_FullClearRequest) {
        g_FullClearRequest = 0;
        VaVor::WipeDrawTarget(nullptr);
        VaVor::PresentFrame();
    }
}

// The drawing of a frame.
void DrawGameFrame(Game_SceneHost* host) {
    // Tells RunGameScene to present this picture after the next pacing wait, and tells PaceFrame
    // that the last frame was not skipped.
    host->DrewLastFrame = 1;
    const std::uint64_t start = g_Clock.NowUs();
    RecordSceneStep("ScreenFilters(0)");
    g_SystemState.ApplyScreenFilters(0);
    RecordSceneStep("Wipe");
    VaVor::WipeDrawTarget(nullptr);
    // Drawing uses up the whole credit, including any part above 1, and PaceFrame then builds it
    // up again from zero.
    host->DrawCredit = 0.0f;
    VaVor::SetSamplingMode(0);
    {
        RecordSceneStep("ApplyTone");
        g_SystemState.ApplyTone(0, 0);
        if (g_SystemState.MapShown) {
            RecordSceneStep("DrawMapScene");
            DrawMapScene(host);
        } else {
            RecordSceneStep("DrawHeldScreen");
            g_RuntimeState.DrawHeldScreen();
        }
        RecordSceneStep("ApplyTone");
        g_SystemState.ApplyTone(1, 0);
        RecordSceneStep("ApplyTone");
        g_SystemState.ApplyTone(0, 1);
        VaVor::SetSamplingMode(g_PictureSamplingMode);
        VaVor::ChooseBlendMode(0, 255);
        RecordSceneStep("ScreenFilters(1)");
        g_SystemState.ApplyScreenFilters(1);
        // The refresh comes before either picture layer is drawn, so that pictures using this name
        // can show the capture just taken.
        if (g_SystemState.CaptureScreenForPicture(1) == 1) {
            RecordSceneStep("RefreshMapScreenshot");
            RefreshPictureImageByFile("<MAP_SCREENSHOT>");
        }
        // Drawing order decides what covers what: layer 0 lies under the message and choice
        // windows, layer 1 over them, then come the flash, the transition and the text input.
        RecordSceneStep("Pictures(0)");
        DrawPictureLayer(0);
        VaVor::SetDrawTint(255, 255, 255);
        RecordSceneStep("MessageWindow");
        if (host->MessageWindow != nullptr) host->MessageWindow->Draw();
        RecordSceneStep("ChoiceWindow");
        if (host->ChoiceWindow != nullptr) host->ChoiceWindow->Draw();
        RecordSceneStep("Pictures(1)");
        DrawPictureLayer(1);
        VaVor::SetSamplingMode(0);
        RecordSceneStep("Flash");
        g_SystemState.DrawFlash();
        RecordSceneStep("DrawTransition");
        g_RuntimeState.DrawTransition();
        RecordSceneStep("StringInput");
        // Text input can belong to the main runner, to a runner of a map event or to a parallel
        // common event, so all three groups are visited.
        DrawRunnerTextInput(g_MainEventRunner);
        for (Game_Event& event : g_CurrentMap.Events)
            for (Game_EventRunner& runner : event.Runners) DrawRunnerTextInput(runner);
        for (ParallelCommonRunner& runner : g_CurrentMap.ParallelRunners) DrawParallelRunnerInput(runner);
    }
    RecordSceneStep("TitleBar");
    UpdateTitleBar();
    RecordSceneStep("ScreenFilters(2)");
    g_SystemState.ApplyScreenFilters(2);
    if (g_DebugWindowOpen && g_DebugWindowDirty) RefreshDebugTextWindow();
    // Cleared only by a drawn frame. While drawing is skipped the request stays, and StepGameFrame
    // reloads the event sprites' chips again in the next frame.
    g_CurrentMap.ChipReload = 0;
    // Microseconds from the first screen filter to here, which includes the title bar and a
    // refresh of the debug window.
    g_FrameDrawTime = g_Clock.NowUs() - start;
}

} // namespace

FramePacingClock DefaultFramePacingClock() {
    FramePacingClock clock;
    clock.NowMs = LibraryNowMs;
    clock.NowUs = LibraryNowUs;
    clock.WaitMs = LibraryWaitMs;
    clock.Pump = LibraryPump;
    return clock;
}

// The clock is copied, so the caller need not keep its own object. Null brings back the library
// clock.
void SetFramePacingClock(const FramePacingClock* clock) {
    g_Clock = clock != nullptr ? *clock : DefaultFramePacingClock();
}

const FramePacingClock& CurrentFramePacingClock() {
    return g_Clock;
}

// Sets the time budgets, rounding to the nearest millisecond. One tick gives a target of 17 (from
// 16.6) and a three-frame budget of 50 (from 49.8); two ticks give 33 and 100. The budget is
// rounded from the full product, so it is not simply three times the target. The three past frame
// times start at the target.
void StartFramePacing(Game_SceneHost* host, int frameTicks) {
    const int target = static_cast<int>(std::floor(frameTicks * 16.6 + 0.5));
    host->TargetFrameMs = target;
    host->BaseTargetFrameMs = target;
    host->ThreeFrameBudgetMs = static_cast<int>(std::floor(frameTicks * 16.6 * 3 + 0.5));
    host->FrameTimes[0] = host->FrameTimes[1] = host->FrameTimes[2] = target;
    host->SkipCount = 0;
    host->Lateness = 0;
}

// Decides whether this frame is drawn and waits until it may start. Returns 1 when the message
// pump asks to end during the precise spin, otherwise 0. LastFrameStartMs and LastFrameStartUs are
// set on either result.
int PaceFrame(Game_SceneHost* host, const FramePacingInput& input) {
    int ended = 0;
    host->DrawFlag = 0;
    // The credit grows by the speed factor in each loop and a draw needs at least 1. A factor of
    // 0.5 therefore draws at most every second frame: 0.5, then 1.0.
    host->DrawCredit += input.SpeedFactor;
    int* t = host->FrameTimes;
    // Read once before any wait, so the elapsed time below is the time the last frame took and not
    // this frame's waiting.
    const int now = g_Clock.NowMs();
    if (input.LoopRate >= PrecisePacingLoopRate) {
        // Precise: wait to about 16 ms after the last frame start, then spin to 16,650 µs.
        t[2] = t[1];
        // The times shift back by one: t[0] is the newest and t[2] the oldest.
        t[1] = t[0];
        t[0] = ElapsedTickMs(now, host->LastFrameStartMs);
        host->Lateness = 0;
        // If 9 ms have passed and no extra wait is pending, this waits 7 ms. The spin below covers
        // the remainder up to 16,650 µs, which a millisecond wait cannot hit exactly.
        PacingWait(input, std::max(0, g_ExtraFrameWait + 16 - t[0]));
        if (!input.Unpaced) {
            for (;;) {
                // Messages are still pumped while spinning, so a request to end is noticed here
                // and passed on to RunGameScene.
                if (g_Clock.Pump() != 0) {
                    ended = 1;
                    break;
                }
                if (g_Clock.NowUs() - host->LastFrameStartUs > PreciseFrameUs) break;
            }
        }
        g_ExtraFrameWait = 0;
        host->DrawFlag = host->DrawCredit >= 1.0f ? 1 : 0;
    } else {
        // Coarse: skip drawing while behind, but never twice in a row. An unpaced run has no time
        // budget to fall behind: it draws every frame, so that its frames do not depend on the
        // machine's load.
        const int behind =
            input.Unpaced ? 0 : ElapsedTickMs(now, host->LastFrameStartMs) - host->TargetFrameMs;
        // Lateness adds up over drawn frames. After an undrawn frame it is replaced by the latest
        // figure alone, which may be negative, so an old delay does not cause further skips.
        host->Lateness += std::max(0, behind);
        if (!host->DrewLastFrame) host->Lateness = behind;
        t[2] = t[1];
        t[1] = t[0];
        t[0] = ElapsedTickMs(now, host->LastFrameStartMs);
        // With a target of 17, a frame of 25 ms gives a lateness of 8: the count becomes 1 and
        // nothing is drawn. If the next takes 20 ms, its lateness is 3 and the count 2, so it is
        // drawn, provided the credit suffices, and both values return to 0.
        if (host->Lateness > 0) {
            ++host->SkipCount;
            if (host->SkipCount > 1) {
                if (host->DrawCredit >= 1.0f) host->DrawFlag = 1;
                host->Lateness = 0;
                host->SkipCount = 0;
            }
            // A pending extra wait is set off against the lateness. With 10 pending and 4 late, 6
            // ms are waited and the lateness becomes 0; with 3 pending and 4 late, nothing is
            // waited and 1 remains.
            if (g_ExtraFrameWait >= 1) {
                if (g_ExtraFrameWait >= host->Lateness) {
                    g_ExtraFrameWait -= host->Lateness;
                    host->Lateness = 0;
                    PacingWait(input, g_ExtraFrameWait);
                    g_ExtraFrameWait = 0;
                } else {
                    host->Lateness -= g_ExtraFrameWait;
                    g_ExtraFrameWait = 0;
                }
            }
        } else {
            // After an undrawn frame the budget wait is left out, so the loop can catch up.
            if (host->DrewLastFrame) {
                // The wait fills the last three frames up to the budget, which evens out rounding
                // and single slow frames. With a budget of 50, earlier times of 17 and 17 and a
                // newest of 12, it waits 4 ms and t[0] becomes 16.
                const int wait = std::max(0, host->ThreeFrameBudgetMs - t[1] - t[2] - t[0]);
                PacingWait(input, wait);
                t[0] += wait;
                // The budget's wait counts toward a pending extra wait, which never goes below 0.
                g_ExtraFrameWait = std::max(0, g_ExtraFrameWait - wait);
            }
            host->SkipCount = 0;
            host->DrawFlag = host->DrawCredit >= 1.0f ? 1 : 0;
            if (g_ExtraFrameWait >= 1) {
                PacingWait(input, g_ExtraFrameWait);
                g_ExtraFrameWait = 0;
            }
        }
    }
    // The clock is read again after the waits, so the next frame's elapsed time starts where this
    // one was released.
    host->LastFrameStartMs = g_Clock.NowMs();
    host->LastFrameStartUs = g_Clock.NowUs();
    return ended;
}

// On entry the view's pointers must be null or owned by this host, because RebuildMapView deletes
// them before making new ones. The window globals are aliases; the host remains the owner.
void InitSceneHost(Game_SceneHost* host) {
    // The map view: the members up to the draw-order list, then the binding of the sprites.
    host->DrawOrderList = new Game_DrawOrderList();
    RebuildMapView(host);
    host->MessageWindow = new Game_MessageWindow();
    host->ChoiceWindow = new Game_ChoiceWindow();
    g_MessageWindow = host->MessageWindow;
    g_ChoiceWindow = host->ChoiceWindow;
    host->DrawFlag = 0;
    host->DrawCredit = g_SystemState.GetSpeedFactor();
    // Starting values only: RunGameScene calls StartFramePacing, which replaces them with figures
    // derived from g_FrameTicks.
    host->TargetFrameMs = host->BaseTargetFrameMs = 16;
    host->ThreeFrameBudgetMs = 49;
    host->FrameTimes[0] = host->FrameTimes[1] = host->FrameTimes[2] = 16;
    host->LastFrameStartUs = 0;
    host->DrewLastFrame = 0;
    host->SkipCount = 0;
    host->Lateness = 0;
    // Slot 0 stays empty, so RunCurrentScene returns at once for scene 0; scene 1 is the game.
    host->Scenes[0] = nullptr;
    host->Scenes[1] = RunGameScene;
}

// A global alias is cleared only if it still points to this host's object, and before that object
// is deleted, so another host's alias survives. The pointers are then nulled and the lists
// emptied, so a repeated call finds nothing to delete.
void DestroySceneHost(Game_SceneHost* host) {
    if (g_MessageWindow == host->MessageWindow) g_MessageWindow = nullptr;
    if (g_ChoiceWindow == host->ChoiceWindow) g_ChoiceWindow = nullptr;
    delete host->MessageWindow;
    delete host->ChoiceWindow;
    host->MessageWindow = nullptr;
    host->ChoiceWindow = nullptr;
    delete host->DrawOrderList;
    host->DrawOrderList = nullptr;
    DeleteSprites(host->EventSprites);
    if (g_PanoramaLayer == host->PanoramaLayer) g_PanoramaLayer = nullptr;
    if (g_FogLayer == host->FogLayer) g_FogLayer = nullptr;
    delete host->FogLayer;
    delete host->PanoramaLayer;
    delete host->TilemapRenderer;
    host->FogLayer = nullptr;
    host->PanoramaLayer = nullptr;
    host->TilemapRenderer = nullptr;
    DeleteSprites(host->PartySprites);
    delete host->PlayerSprite;
    host->PlayerSprite = nullptr;
}

void ReloadSceneHostSkins(Game_SceneHost* host) {
    if (host->MessageWindow != nullptr) host->MessageWindow->LoadSkin();
    if (host->ChoiceWindow != nullptr) host->ChoiceWindow->LoadSkin();
    VaVor::CreateMaskLayer();
    VaVor::SetMaskLayerActive(0);
}

// Returns without doing anything for an index other than 0 or 1, such as the -1 that ends the game
// scene, and for an empty slot.
void RunCurrentScene(Game_SceneHost* host) {
    const int index = g_RuntimeState.SceneIndex;
    if (index < 0 || index > 1) return;
    if (host->Scenes[index] != nullptr) host->Scenes[index](host);
}

// Returns when the pump asks to end, when a replay has ended or when SceneIndex leaves 1. On -1 it
// returns without any clean-up; on another scene it first closes the windows, stops the MIDI
// player and sound effects and releases the sound handles.
void RunGameScene(Game_SceneHost* host) {
    const bool unpaced = UnpacedRun();
    host->DrawCredit = 0.0f;
    host->LastFrameStartMs = g_Clock.NowMs();
    RebuildMapView(host);
    StartFramePacing(host, g_FrameTicks);
    g_Clock.Pump();
    ProbeHatSwitch();
    for (;;) {
        VaVor::CountExitHookFrame();
        if (g_Clock.Pump() != 0) return;
        FramePacingInput input;
        input.LoopRate = g_SystemState.LoopRate;
        input.SpeedFactor = g_SystemState.GetSpeedFactor();
        input.Unpaced = unpaced;
        if (PaceFrame(host, input) != 0) return;
        // The picture of the previous frame is shown after this frame's pacing wait.
        if (host->DrewLastFrame) VaVor::PresentFrame();

        PollInput();
        // Checked after the input poll and before the update, so a replay that ended does not step
        // another game frame. The scene becomes 0.
        if (g_ReplayPlayback && g_ReplayEnded) {
            g_ReplayPlayback = 0;
            g_ReplayEnded = 0;
            g_RuntimeState.SceneIndex = 0;
            CloseWindows(host);
            return;
        }

        // Moves the last update times back by one slot, from the far end so that none is
        // overwritten early. Slot 0 first holds this frame's start time, and StepGameFrame turns
        // it into a duration.
        for (int i = 4; i > 0; --i) g_FrameUpdateTimes[i] = g_FrameUpdateTimes[i - 1];
        g_FrameUpdateTimes[0] = g_Clock.NowUs();
        StepGameFrame(host);
        if (g_RuntimeState.SceneIndex == -1) return;
        HandleFunctionKeys(0);
        CountFrameRate(1);
        if (g_RuntimeState.SceneIndex != 1) {
            CloseWindows(host);
            MidiStop(GetMidiPlayer());
            g_SoundManager.StopSe(0);
            g_SoundManager.ReleaseHandles(true);
            return;
        }
        // Replay playback: the live decide button fast-forwards, with sub faster still; the live
        // cancel button stops the replay.
        host->TargetFrameMs = host->BaseTargetFrameMs;
        // The target was just set back to its base, so the fast-forward lasts only while the
        // button is held. Only the coarse pacing uses it: with a target of 5, a steady 12 ms per
        // frame counts as 7 late, so the budget wait is dropped and alternate frames go undrawn.
        if (g_ReplayPlayback) {
            if (g_InputState.LiveDecide)
                host->TargetFrameMs = g_InputState.LiveSub ? ReplayFasterTargetMs : ReplayFastTargetMs;
            // Takes effect in the next loop, after its pacing and input poll.
            if (g_InputState.LiveCancel) g_ReplayEnded = 1;
        }
    }
}

// Runs one frame's update and, if allowed, its drawing. RunGameScene must have put the start time
// into g_FrameUpdateTimes[0] beforehand.
void StepGameFrame(Game_SceneHost* host) {
    // At -1 there is no current map to update, so the transfer destination is loaded first. If
    // that ends the scene, nothing further in the frame runs.
    if (g_CurrentMap.MapNumber == -1) {
        RecordSceneStep("ApplyMapTransfer");
        ApplyMapTransfer(host);
        if (g_RuntimeState.SceneIndex == -1) return;
    }
    // Has to come before the update, which would otherwise stop early on the flag that this call
    // clears.
    if (g_ResetFlag) HandleFrameReset(host);
    // System value 28: the frame counter that games and the text's animated images read, saved with
    // the system state.
    g_SystemState.FrameCounter = (g_SystemState.FrameCounter + 1) % FrameCounterModulus;
    if (g_CurrentMap.TilesetChanged) {
        g_CurrentMap.TilesetChanged = 0;
        if (host->TilemapRenderer != nullptr) {
            host->TilemapRenderer->BuildTilePriorities();
            // Piece mode loads its pieces again (the map-setting command may have changed them).
            if (g_SystemState.MapDrawMode == 1) host->TilemapRenderer->LoadTilesetImages();
        }
    }
    UpdateGameFrame(host);
    if (g_SaveLoadedThisFrame) BindMapViewToLoadedGame(host);
    RecordSceneStep("FlushDeferredSaves");
    // Saves put off during the update are written once it is over and before drawing. Their time
    // counts toward the update time stored below.
    FlushDeferredSaves();
    g_FrameUpdateTimes[0] = g_Clock.NowUs() - g_FrameUpdateTimes[0];
    if (g_CurrentMap.ChipReload)
        for (Game_CharacterSprite* sprite : host->EventSprites) sprite->LoadChip();
    // An undrawn or frozen frame clears DrewLastFrame, so RunGameScene does not present and the
    // previous picture stays on the screen.
    if (host->DrawFlag && !g_RuntimeState.ScreenFrozen) {
        DrawGameFrame(host);
    } else {
        host->DrewLastFrame = 0;
    }
}

// Moves the player to the requested map and position. Within the same map only the player is
// moved; loading, map sounds and the rebuilding of the view are left out.
void ApplyMapTransfer(Game_SceneHost* host) {
    g_RuntimeState.TransferPending = 0;
    const std::int32_t destination = g_RuntimeState.TransferMap;
    // Kept in a variable because LoadMap comes before the second use, when a fresh comparison
    // could no longer tell that the map was new.
    const bool newMap = destination != g_CurrentMap.MapNumber;
    if (newMap) {
        g_SoundManager.ReleaseHandles(false);
        g_CurrentMap.LoadMap(destination);
        // A load that ended the scene returns before the player is placed; the request was already
        // cleared, so it does not stay pending.
        if (g_RuntimeState.SceneIndex == -1) return;
        PlayMapSounds();
    }
    g_Player.PlaceAndCenter(g_RuntimeState.TransferX, g_RuntimeState.TransferY);
    // Direction 0 means the player keeps facing the same way.
    if (g_RuntimeState.TransferDirection != 0)
        g_Player.Direction = static_cast<std::int16_t>(g_RuntimeState.TransferDirection);
    // Set ahead of UpdateFrame, so that the request is already there for the call below and not
    // only for the next frame.
    g_CurrentMap.RefreshRequested = 1;
    g_Player.LastTouchedEvent = -1;
    g_CurrentMap.UpdateFrame();
    // The old sprites are bound to events of the previous map, so the view is built anew before
    // anything is drawn.
    if (newMap) {
        FreeAllImageGrids();
        RebuildMapView(host);
    }
    g_Player.GatherPartyMembers();
}

// Deletes and recreates the sprites and map layers, leaving the windows alone. Call it again
// whenever the party members or map events are replaced, since the sprites hold on to those
// characters by address.
void RebuildMapView(Game_SceneHost* host) {
    delete host->PlayerSprite;
    host->PlayerSprite = NewBoundSprite(&g_Player);
    DeleteSprites(host->PartySprites);
    for (Game_Character& member : g_Player.PartyMembers)
        host->PartySprites.push_back(NewBoundSprite(&member));
    DeleteSprites(host->EventSprites);
    for (Game_Event& event : g_CurrentMap.Events)
        host->EventSprites.push_back(new Game_CharacterSprite(&event));
    // Records which generation of the map's events these sprites were made for.
    host->EventsGeneration = g_CurrentMap.EventsGeneration;
    delete host->TilemapRenderer;
    delete host->PanoramaLayer;
    delete host->FogLayer;
    host->TilemapRenderer = new Game_TilemapRenderer();
    host->PanoramaLayer = new Game_PanoramaLayer();
    host->FogLayer = new Game_FogLayer();
    // The globals still held the addresses of the deleted layers, so they must be pointed at the
    // new ones here.
    g_PanoramaLayer = host->PanoramaLayer;
    g_FogLayer = host->FogLayer;
}

void ScrollMapLayers(Game_SceneHost* host) {
    if (host->PanoramaLayer != nullptr) host->PanoramaLayer->Scroll();
    if (host->FogLayer != nullptr) host->FogLayer->Scroll();
}

namespace {

// Reloads through the globals without needing a host, so windows that do not exist are skipped.
// The game folder is made current first, because relative file names are resolved against it; an
// empty folder name leaves the current directory as it is.
void ReloadEngineGraphicsWith(int discardFlag) {
    if (!g_GameFolder.empty()) Win32::SetCurrentDirectoryW(Utf8ToWideString(g_GameFolder).c_str());
    if (g_ChoiceWindow != nullptr) g_ChoiceWindow->LoadSkin();
    if (g_MessageWindow != nullptr) g_MessageWindow->LoadSkin();
    ReloadAllImageGrids(discardFlag);
    LoadIconList();
    ReloadAllPictureImages(discardFlag);
    g_RuntimeState.RecreateWorkScreens();
    g_RuntimeState.SetTransitionImage(-2, 0, 0);
    // The tilemap is not touched here. The next StepGameFrame sees this flag, rebuilds the tile
    // priorities and, in map draw mode 1, loads the tileset images again.
    g_CurrentMap.TilesetChanged = 1;
}

} // namespace

// Differs from ReloadEngineGraphics only in the flag, 0 here and 1 there, which is handed to the
// reloading of image grids and pictures.
void RestoreEngineGraphics() {
    ReloadEngineGraphicsWith(0);
}

void ReloadEngineGraphics() {
    ReloadEngineGraphicsWith(1);
}
