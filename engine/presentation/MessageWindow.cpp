// The message window (see MessageWindow.h).
#include "presentation/MessageWindow.h"

#include "core/InputState.h"
#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/GameDatabase.h"
#include "data/GameIni.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "VaGraphics.h"

#include <algorithm>

namespace {

// The input that confirms a message: the decision or cancel key newly pressed, or the left mouse
// button when system value 73 allows it.
bool ConfirmingInput() {
    return g_InputState.DecidePressed || g_InputState.CancelPressed ||
           (g_VariableStore.ReadSystemValue(73) == 1 && g_InputState.MouseLeftPressed);
}

} // namespace

Game_MessageWindow::Game_MessageWindow() {
    LoadSkin();
}

Game_MessageWindow::~Game_MessageWindow() {
    if (cursorGraph != -1) VaVor::DiscardGraph(cursorGraph);
}

void Game_MessageWindow::LoadSkin() {
    // Frees the previous image first, so calling this again does not leak a handle; -1 stands for
    // no image.
    if (cursorGraph != -1) VaVor::DiscardGraph(cursorGraph);
    cursorGraph = -1;
    // A reload also hides the window and cancels a running delay. MessageText is left alone, so if
    // it still holds text, the next UpdateFrame opens that message again.
    shown = cursorVisible = false;
    placed = delayFrames = 0;
    std::string name;
    cursorFrameCount = 1;
    // The cursor image and its frame count: system database type 10, data 0, items 0 and 1.
    if (g_SystemDatabase.GetDbDataCount(10) > 0) {
        name = g_SystemDatabase.ReadDbString(10, 0, 0);
        // At least 1, because UpdateFrame takes a remainder by 5 * cursorFrameCount and Draw
        // divides by cursorFrameCount.
        cursorFrameCount = std::max(1, g_SystemDatabase.ReadDbInt(10, 0, 1));
    }
    cursorGraph = LoadSystemImage(nullptr, false, name, 1, 1);
    cursorLoaded = cursorGraph != -1;
    cursorWidth = cursorHeight = 0;
    if (cursorLoaded) VaVor::MeasureGraph(cursorGraph, &cursorWidth, &cursorHeight);
    blinkCounter = 0;
}

void Game_MessageWindow::BeginText() {
    text.speed = g_VariableStore.ReadSystemValue(9);
    if (!g_RuntimeState.MessageText.empty()) {
        text.lastSourceText.clear();
        text.sourceText = g_RuntimeState.MessageText;
    }
    // While this is positive, UpdateFrame only counts it down and Draw leaves the text out.
    delayFrames = g_BasicGameInfo.GameDataVersion() <= 314 ? g_VariableStore.ReadSystemValue(10)
                                                           : g_RuntimeState.MessageDisplayDelay;
    DrawMarkedText(text, false, 1.0, 1.0, 0.0);
}

void Game_MessageWindow::PlaceText() {
    const std::int32_t left = g_VariableStore.ReadSystemValue(1), top = g_VariableStore.ReadSystemValue(2);
    // -1 selects an automatic position from the screen size: 640 by 480 gives 16 and 304. Other
    // values are multiplied by g_WindowScale.
    text.originX =
        left == -1 ? static_cast<float>(g_ScreenWidth / 40) : static_cast<float>(left * g_WindowScale);
    text.originY = top == -1 ? static_cast<float>(static_cast<int>(g_ScreenHeight * 9.5 / 15))
                             : static_cast<float>(top * g_WindowScale);
    placed = 1;
}

void Game_MessageWindow::UpdateFrame() {
    g_RuntimeState.MessageAllShown = 0;
    g_RuntimeState.MessageShowing = shown ? 1 : 0;
    // Each cursor image lasts five updates: with 3 images the counter runs 0 to 14 and Draw's
    // division by 5 gives 0 to 2.
    blinkCounter = (blinkCounter + 1) % (5 * cursorFrameCount);
    if (delayFrames >= 1) {
        // With a delay of 3, the third update places the text and still returns, so the reveal,
        // input and close requests are handled from the fourth.
        if (--delayFrames == 0) PlaceText();
        return;
    }
    text.AdvanceReveal();
    if (!shown) {
        if (!g_RuntimeState.MessageText.empty()) {
            shown = true;
            g_RuntimeState.WindowOpen = 1;
            BeginText();
            // Returning after this keeps the key press of the opening update from also confirming
            // the new message.
            PlaceText();
        } else if (placed) {
            placed = 0;
            g_RuntimeState.WindowOpen = 0;
        }
        return;
    }
    // With a choice attached the request is not acted on here; CloseWithChoice ends the message
    // instead, once the text is fully revealed.
    if (!g_RuntimeState.MessageWithChoice && g_RuntimeState.MessageCloseRequest) {
        Close();
        return;
    }
    if (text.paused) {
        cursorVisible = true;
        // The press only ends the pause; the return below keeps it from closing the message in the
        // same update.
        if (ConfirmingInput()) text.paused = false;
        return;
    }
    if (text.IsFullyRevealed()) {
        g_RuntimeState.MessageAllShown = 1;
        cursorVisible = true;
        if (!g_RuntimeState.MessageWithChoice) {
            if (ConfirmingInput() || text.endWithoutWait) Close();
        } else {
            cursorVisible = false;
            if (g_RuntimeState.CloseWithChoice) Close();
        }
    }
}

void Game_MessageWindow::Draw() {
    if (cursorLoaded && cursorVisible && cursorGraph != -1) {
        VaVor::ChooseBlendMode(g_GameIniSettings.SoftModeFlag != 0 ? 1 : 0,
                               g_GameIniSettings.SoftModeFlag != 0 ? 254 : 255);
        // The images are stacked vertically: a height of 96 with 3 images gives 32 each, and a
        // counter of 7 starts at row 32.
        const std::int32_t frameHeight = cursorHeight / cursorFrameCount;
        const std::int32_t frameTop = (blinkCounter / 5) * frameHeight;
        const std::int32_t centre = g_VariableStore.ReadSystemValue(5);
        const std::int32_t x = centre - cursorWidth / 2;
        const std::int32_t top = g_VariableStore.ReadSystemValue(2);
        const bool automatic = top == -1;
        const std::int32_t y =
            automatic ? static_cast<std::int32_t>(g_ScreenHeight * 14.2 / 15)
                      : std::max(0, std::min(top + g_VariableStore.ReadSystemValue(6),
                                             static_cast<std::int32_t>(g_ScreenHeight * 14.5 / 15)));
        if (g_WindowScale == 2) {
            const int frame = VaVor::CutSubGraph(0, frameTop, cursorWidth, frameHeight, cursorGraph);
            // The automatic y already comes from the real screen height, so only the configured
            // one is doubled.
            const std::int32_t y2 = automatic ? y : 2 * y;
            VaVor::PaintGraphStretched(x * 2, y2, (cursorWidth - cursorWidth / 2 + centre) * 2,
                                       y2 + 2 * frameHeight, frame, 1);
            // The sub-image is cut anew on each draw, so it must be freed here or handles would
            // pile up.
            VaVor::DiscardGraph(frame);
        } else {
            VaVor::PaintGraphPart(x, y, 0, frameTop, cursorWidth, frameHeight, cursorGraph, 1, 0, 0);
        }
    }
    if (delayFrames < 1) {
        // Undoes the blend mode the cursor may have set, so that it does not carry over to the
        // text.
        VaVor::ChooseBlendMode(0, 255);
        DrawMarkedText(text, true, 1.0, 1.0, 0.0);
    }
}

void Game_MessageWindow::Close() {
    cursorVisible = false;
    text.sourceText.clear();
    shown = false;
    // Must come before SetMessageWaiter below, which resets the waiter to -1, meaning none.
    if (g_RuntimeState.MessageWaiterKind != -1) g_RuntimeState.ReleaseMessageWaiter();
    g_RuntimeState.MessageCloseRequest = 0;
    // Left filled, this would make the next UpdateFrame open the same message again.
    g_RuntimeState.MessageText.clear();
    g_RuntimeState.SetMessageWaiter(-1, nullptr);
    g_RuntimeState.WindowOpen = 0;
    g_RuntimeState.MessageWithChoice = 0;
    g_RuntimeState.CloseWithChoice = 0;
}
