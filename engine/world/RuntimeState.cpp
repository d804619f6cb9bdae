// The run-time state: waiters of the message and choice windows, the transition image and the
// drawing of a running transition, the held screen, the work screens and the cursor clip.

#include "world/RuntimeState.h"

#include "core/RunValues.h"
#include "data/DataPaths.h"
#include "data/DatabaseFiles.h"
#include "data/GameDatabase.h"
#include "data/GameIni.h"
#include "world/EventRunnerState.h"
#include "world/SystemState.h"

#include "VaGraphics.h"
#include "Windows/VaWindow.h"
#include "platform/win32/Win32Window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

Game_RuntimeState g_RuntimeState;

namespace {

// True while g_RuntimeState lives. The mark is made right after the state and so goes right
// before it (the objects of one file are destroyed in the reverse order of their making): runners
// destroyed with the program's other globals, in an order the language leaves open, then leave
// the state alone.
bool RuntimeStateAlive = false;
struct RuntimeStateLife {
    RuntimeStateLife() { RuntimeStateAlive = true; }
    ~RuntimeStateLife() { RuntimeStateAlive = false; }
} RuntimeStateMark;

// True once RuntimeStateOutsideLifeNote has been written.
bool OutsideLifeSaid = false;

// True (after the note, once) when state is g_RuntimeState outside its life.
bool OutsideLife(const Game_RuntimeState* state) {
    if (state != &g_RuntimeState || RuntimeStateAlive) return false;
    if (!OutsideLifeSaid) std::fputs(RuntimeStateOutsideLifeNote, stderr);
    OutsideLifeSaid = true;
    return true;
}

// System database type of the transition images.
constexpr std::int32_t TransitionImageDbType = 11;
// Blend ids of the drawing state.
constexpr int BlendCopy = 0;
constexpr int BlendAlpha = 1;
constexpr int TransitionBorderRange = 64;
// A transition's counters stop falling here.
constexpr std::int32_t TransitionCounterFloor = -10;

std::int32_t Scale() {
    return g_WindowScale > 0 ? g_WindowScale : 1;
}

void DiscardIfGraph(std::int32_t& graph) {
    if (graph > 0) VaVor::DiscardGraph(graph);
    graph = -1;
}

} // namespace

void Game_RuntimeState::ApplyCursorClip(std::int32_t mode) {
    if (mode != -1) CursorClipMode = std::clamp(mode, 0, 1);
    if (g_GameIniSettings.WindowModeFlag != 0 && CursorClipMode == 1 && WindowFocused != 0) {
        Win32::POINT corner{0, 0};
        Win32::ClientToScreen(VaVor::QueryMainWindow(), &corner);
        double rateX = 1.0;
        double rateY = 1.0;
        VaVor::QueryWindowExtendRate(&rateX, &rateY);
        const Win32::RECT clip{corner.x, corner.y, static_cast<Win32::LONG>(corner.x + rateX * g_ScreenWidth),
                               static_cast<Win32::LONG>(corner.y + rateY * g_ScreenHeight)};
        Win32::ClipCursor(&clip);
    } else {
        Win32::ClipCursor(nullptr);
    }
}

// ---- Waiters ----

void Game_RuntimeState::SetMessageWaiter(std::int32_t kind, Game_EventRunner* runner) {
    MessageWaiterKind = kind;
    MessageWaiter = runner;
}

void Game_RuntimeState::ReleaseMessageWaiter() {
    if (MessageWaiterKind == 1 && MessageWaiter != nullptr) MessageWaiter->WindowWaitFlag = false;
}

void Game_RuntimeState::SetChoiceWaiter(std::int32_t indent, Game_EventRunner* runner) {
    ChoiceWaiterIndent = indent;
    ChoiceWaiter = runner;
}

void Game_RuntimeState::HandOverWaiters(const Game_EventRunner* from, Game_EventRunner* to) {
    if (OutsideLife(this)) return;
    if (MessageWaiter == from) MessageWaiter = to;
    if (ChoiceWaiter == from) ChoiceWaiter = to;
}

void HandOverRunnerWaiters(const Game_EventRunner* from, Game_EventRunner* to) {
    if (RuntimeStateAlive) g_RuntimeState.HandOverWaiters(from, to);
}

void Game_RuntimeState::DeliverChoiceResult(std::int32_t value) {
    if (ChoiceWaiter == nullptr) return;
    BranchStateAt(*ChoiceWaiter, static_cast<std::int8_t>(ChoiceWaiterIndent)) = value;
    ChoiceWaiter->WindowWaitFlag = false;
}

// ---- Transitions ----

void Game_RuntimeState::SetTransitionImage(std::int32_t number, std::int32_t frames, int waitFlag) {
    const bool runningImage = TransitionImage > 0 && TransitionImage == TransitionBlendGraph;
    if (!runningImage && TransitionImage > 0) VaVor::DiscardGraph(TransitionImage);
    TransitionImage = 0;
    if (number >= 0) {
        TransitionFile = g_DataPath + g_SystemDatabase.ReadDbString(TransitionImageDbType, number, 0);
        TransitionImage = VaVor::LoadBlendGraphFile(TransitionFile.c_str());
        PlainFade = 0;
    } else if (number == -2) {
        if (TransitionFile.empty()) return;
        TransitionImage = VaVor::LoadBlendGraphFile(TransitionFile.c_str());
        // A running transition goes on through the image loaded again: the graph it had came back
        // empty (a lost device) or is gone (a new screen mode).
        if (runningImage && TransitionImage > 0) {
            DropTransitionBlendGraph();
            TransitionBlendGraph = TransitionImage;
        }
        return;
    } else {
        TransitionFile.clear();
        PlainFade = 1;
    }
    TransitionFrames = frames;
    TransitionWait = static_cast<std::uint8_t>(waitFlag != 0);
}

void Game_RuntimeState::DropTransitionBlendGraph() {
    if (TransitionBlendGraph != TransitionImage && TransitionBlendGraph > 0)
        VaVor::DiscardGraph(TransitionBlendGraph);
    TransitionBlendGraph = -1;
}

bool Game_RuntimeState::PrepareTransition() {
    if (WindowOpen || TransitionRunning) return false;
    ScreenFrozen = 1;
    GrabDrawTarget();
    return true;
}

void Game_RuntimeState::GrabDrawTarget() {
    VaVor::CopyDrawTargetToGraph(0, 0, g_ScreenWidth, g_ScreenHeight, GrabScreen);
    CopyScreenToSoftImage(GrabCopy);
}

void Game_RuntimeState::StartTransition() {
    ScreenFrozen = 0;
    TransitionRunning = 1;
    TransitionCounter = TransitionFrames;
    if (TransitionBlendGraph != TransitionImage) DropTransitionBlendGraph();
    TransitionBlendGraph = TransitionImage;
    TransitionDrawKind = PlainFade;
    TransitionTimeLeft = TransitionFrames;
    TransitionDuration = TransitionFrames;
}

void Game_RuntimeState::DrawTransition() {
    if (!TransitionRunning) return;
    VaVor::SetDrawTint(255, 255, 255);
    if (TransitionTimeLeft >= 0 && TransitionDuration > 0) {
        const int fade = static_cast<int>(std::int64_t{TransitionTimeLeft} * 255 / TransitionDuration);
        if (TransitionDrawKind == 0 && TransitionBlendGraph > 0) {
            VaVor::ChooseBlendMode(BlendAlpha, 255);
            if (VaVor::PaintGraphWithBlendGraph(0, 0, GrabScreen, 0, TransitionBlendGraph, 255 - fade,
                                                TransitionBorderRange) == 0)
                return;
        }
        // A plain fade; also a dissolve whose image did not load or cannot be drawn.
        VaVor::ChooseBlendMode(BlendAlpha, fade);
        VaVor::PaintGraph(0, 0, GrabScreen, 0);
        return;
    }
    if (TransferHold) {
        // The second phase starts from the screen just drawn.
        TransferHold = 0;
        GrabDrawTarget();
        ScreenFrozen = 0;
        TransitionRunning = 1;
        TransitionCounter = TransitionDuration;
        TransitionTimeLeft = TransitionDuration;
        return;
    }
    TransitionRunning = 0;
    TransitionDrawKind = -1;
    DropTransitionBlendGraph();
}

void Game_RuntimeState::ReleaseTransitionImage() {
    TransferHold = 0;
    TransitionRunning = 0;
    TransitionDrawKind = -1;
    DropTransitionBlendGraph();
}

void Game_RuntimeState::DrawHeldScreen() {
    VaVor::ChooseBlendMode(BlendCopy, 255);
    VaVor::PaintGraph(0, 0, HeldScreen, 0);
}

void Game_RuntimeState::RecreateWorkScreens() {
    DiscardIfGraph(GrabScreen);
    DiscardIfGraph(HeldScreen);
    ReservedEvent = -1;
    const int width = g_ScreenWidth / Scale() * Scale();
    const int height = g_ScreenHeight / Scale() * Scale();
    if (width <= 0 || height <= 0) return;
    GrabScreen = VaVor::CreateEmptyGraph(width, height, 0);
    HeldScreen = VaVor::CreateEmptyGraph(width, height, 0);
    // A transition that draws the grabbed screen goes on with its pixels.
    const VaVor::BASEIMAGE* copy = VaVor::LookupSoftImage(GrabCopy);
    if ((TransitionRunning || ScreenFrozen) && GrabScreen > 0 && copy != nullptr) {
        const VaVor::RECT whole{0, 0, std::min(width, copy->Width), std::min(height, copy->Height)};
        VaVor::UploadImageToGraph(&whole, 0, 0, GrabScreen, copy, nullptr, 0, 0, 0, 0);
    }
}

void Game_RuntimeState::UpdateFrame() {
    const std::int32_t ticks = g_FrameTicks > 0 ? g_FrameTicks : 1;
    TransitionCounter = std::max(TransitionCounterFloor, TransitionCounter - ticks);
    TransitionTimeLeft = std::max(TransitionCounterFloor, TransitionCounter - ticks);
    if (VaVor::QueryWindowActive() == 1) ApplyCursorClip(-1);
}

void ResetFileSoundSlots(Game_RuntimeState& state) {
    for (int kind = 0; kind < FileSoundKindCount; ++kind) {
        auto rows = static_cast<std::int32_t>(
            kind + 1 < g_SystemDatabase.GetDbTypeCount()
                ? g_SystemDatabase.Types[static_cast<std::size_t>(kind + 1)].Rows.size()
                : 0);
        state.FileSoundFirstSlot[static_cast<std::size_t>(kind)] = rows - DbFileSoundSlotCount;
        state.FileSoundCursor[static_cast<std::size_t>(kind)] = 0;
    }
}
