#pragma once

// The message window: shows the text the message command put into the run-time state, types it
// out through its text drawing context, shows an animated continue cursor while it waits, and
// closes on the confirming input, on the text's auto-close marker or on request, releasing the
// event runner that waits for it.

#include "presentation/TextDrawContext.h"

#include <cstdint>

class Game_MessageWindow {
public:
    Game_MessageWindow();
    ~Game_MessageWindow();
    Game_MessageWindow(const Game_MessageWindow&) = delete;
    Game_MessageWindow& operator=(const Game_MessageWindow&) = delete;

    // (Re)loads the continue cursor image.
    void LoadSkin();
    void BeginText();
    void PlaceText();
    void UpdateFrame();
    void Draw();
    void Close();

    Game_TextDrawContext text;
    bool shown = false;
    bool cursorVisible = false;
    std::int32_t cursorGraph = -1;
    std::int32_t placed = 0;
    std::int32_t delayFrames = 0;
    std::int32_t blinkCounter = 0;
    std::int32_t cursorFrameCount = 1;
    std::int32_t cursorWidth = 0, cursorHeight = 0;
    bool cursorLoaded = false;
};
