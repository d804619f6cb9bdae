#pragma once

// The scene host: the one object that lives for the whole run. It holds the map view, the
// message and choice windows, the scene table and the frame-pacing state; its game scene is the
// frame loop, which paces frames to the display rate, decides which frames are drawn and runs
// one frame of update and drawing per iteration.

#include "core/FrameValues.h"
#include "interpreter/FrameRequests.h"

#include <cstdint>
#include <vector>

class Game_CharacterSprite;
class Game_TilemapRenderer;
class Game_PanoramaLayer;
class Game_FogLayer;
class Game_DrawOrderList;
class Game_MessageWindow;
class Game_ChoiceWindow;

struct Game_SceneHost;
using GameSceneFunction = void (*)(Game_SceneHost* host);

struct Game_SceneHost {
    // ---- Map view (created and owned by the host) ----
    Game_CharacterSprite* PlayerSprite = nullptr;
    std::vector<Game_CharacterSprite*> PartySprites; // five, one per party member
    Game_TilemapRenderer* TilemapRenderer = nullptr;
    Game_PanoramaLayer* PanoramaLayer = nullptr;
    Game_FogLayer* FogLayer = nullptr;
    std::vector<Game_CharacterSprite*> EventSprites; // one per map event, in the map's order
    std::uint32_t EventsGeneration = 0;              // of the map's event list the sprites are bound to
    Game_DrawOrderList* DrawOrderList = nullptr;
    // ---- Windows ----
    Game_MessageWindow* MessageWindow = nullptr;
    Game_ChoiceWindow* ChoiceWindow = nullptr;
    // ---- Scene table: 0 an empty scene, 1 the game scene ----
    GameSceneFunction Scenes[2] = {nullptr, nullptr};
    // ---- Frame pacing ----
    std::uint8_t DrawFlag = 0;          // draw the frame StepGameFrame is about to run
    float DrawCredit = 0.0f;            // accumulated draw-speed factor
    int LastFrameStartMs = 0;           // ms tick at the start of the last frame
    int TargetFrameMs = 16;             // current target frame time
    int BaseTargetFrameMs = 16;         // target frame time outside replay fast-forward
    int ThreeFrameBudgetMs = 49;        // budget of three frames
    int FrameTimes[3] = {16, 16, 16};   // t0 (newest), t1, t2
    std::uint64_t LastFrameStartUs = 0; // µs tick at the start of the last frame
    std::uint8_t DrewLastFrame = 0;     // the last frame drew a picture not presented yet
    // Loop-local values of the frame loop, kept with the host so that pacing can be stepped.
    int SkipCount = 0;
    int Lateness = 0;
};

// ---- The scene host ----
void InitSceneHost(Game_SceneHost* host);
void DestroySceneHost(Game_SceneHost* host);
void ReloadSceneHostSkins(Game_SceneHost* host);
// Runs the scene selected by SceneIndex (0 or 1).
void RunCurrentScene(Game_SceneHost* host);
// The frame loop; returns when the library reports an end or SceneIndex leaves 1.
void RunGameScene(Game_SceneHost* host);
// One frame of update and drawing.
void StepGameFrame(Game_SceneHost* host);
void ApplyMapTransfer(Game_SceneHost* host);
void RebuildMapView(Game_SceneHost* host);
void ScrollMapLayers(Game_SceneHost* host);
// The graphics restore hook (installed with SetRestoreHook).
void RestoreEngineGraphics();

// ---- Frame pacing ----
// The clock and waits the pacing uses; tests put a clock of their own in place.
struct FramePacingClock {
    int (*NowMs)() = nullptr;
    std::uint64_t (*NowUs)() = nullptr;
    void (*WaitMs)(int milliseconds) = nullptr;
    int (*Pump)() = nullptr; // the library's message pump: non-zero ends the scene
};
// The library's clock; the default.
FramePacingClock DefaultFramePacingClock();
// Replaces the clock (nullptr restores the library's).
void SetFramePacingClock(const FramePacingClock* clock);
// The clock in use (the frame-rate count reads it too).
const FramePacingClock& CurrentFramePacingClock();
// Milliseconds from since to now on the 31-bit millisecond tick, also across its wrap.
inline int ElapsedTickMs(int now, int since) {
    return static_cast<int>((static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(since)) &
                            0x7FFFFFFFu);
}

// Values the pacing reads each frame.
struct FramePacingInput {
    int LoopRate = 60;     // loop iterations in the last second
    float SpeedFactor = 1; // draw-speed factor 1.0, 0.5 or 0.25
    bool Unpaced = false;  // skip every wait (test hook)
};

// The targets of the frame loop for frame-tick factor F (⌊F × 16.6 + 0.5⌋ and three frames).
void StartFramePacing(Game_SceneHost* host, int frameTicks);
// Paces one frame of the game scene's loop, before the previous frame is presented: grows the
// draw credit, waits, decides the draw flag and takes the new frame start. Returns non-zero when
// the library's pump reported an end during the wait.
int PaceFrame(Game_SceneHost* host, const FramePacingInput& input);

// ---- Test hooks ----
// Called with the name of each step of a frame's update and drawing, in order, when set.
using SceneStepRecorder = void (*)(const char* step);
extern SceneStepRecorder g_SceneStepRecorder;
