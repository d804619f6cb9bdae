#pragma once

// The choice window: shows the choices the choice command put into the run-time state, one line of
// text each, inside a frame made from a 3 × 3 window image, with an animated 3 × 3 cursor on the
// selected line. The up and down keys or the mouse move the cursor; decision, cancel and (when the
// command allows them) the left and right keys close it, delivering the selection + 2 into the
// waiting runner's branch state. Choices that follow a message wait until the message is shown.

#include "presentation/TextDrawContext.h"

#include <cstdint>
#include <vector>

class Game_ChoiceWindow {
public:
    Game_ChoiceWindow();
    ~Game_ChoiceWindow();
    Game_ChoiceWindow(const Game_ChoiceWindow&) = delete;
    Game_ChoiceWindow& operator=(const Game_ChoiceWindow&) = delete;

    // (Re)loads and discards the frame and cursor images.
    void LoadSkin();
    void ReleaseSkin();
    void BeginChoice();
    void PlaceChoice();
    void UpdateFrame();
    void Draw();
    void Close();

    // Cursor rectangle of choice line v in game pixels: left, top, right, bottom.
    void CursorRect(std::int32_t line, std::int32_t rect[4]) const;
    // Frame rectangle in game pixels: left, top, right, bottom.
    void FrameRect(std::int32_t rect[4]) const;

    Game_TextDrawContext text;
    std::int32_t frameShown = 0;
    bool shown = false;
    std::vector<std::int32_t> skinCells;
    std::vector<std::int32_t> cursorCells;
    std::int32_t skinPieceWidth = 0, cursorPieceWidth = 0;
    std::int32_t skinPieceHeight = 0, cursorPieceHeight = 0;
    std::int32_t cursorFrameCount = 1;
    std::int32_t blinkCounter = 0;
    std::int32_t cursorGraph = -1;
    std::int32_t opacity = 0;
    std::int32_t pulsePhase = 0;
    std::int32_t cursorAlpha = 0;
    // The selected choice (0-based); 98, 99 and 100 as special results.
    std::int32_t selection = 0;
    std::int32_t placed = 0;
    std::int32_t left = 0, top = 0;
    std::int32_t contentWidth = 0, contentHeight = 0;
    std::int32_t delayFrames = 0;
    bool skinLoaded = false, cursorLoaded = false;

    // Index 0 to 9 of the last choice decided with the decision key or a click; -1 after any other
    // close and before any choice (the player's clipboard key reads it).
    std::int32_t LastDecidedIndex = -1;

private:
    // Closes with the current selection as the decided choice (decision key or left click).
    void Decide();
    // Closes after a cancel, a direction key or the choice flag.
    void CloseUndecided();
    // Height of choice line v in the text layout, 0 for a line the layout does not hold.
    std::int32_t LineHeight(std::int32_t line) const;
    std::int32_t LineTop(std::int32_t line) const;
    // Steps the selection by delta (1 or -1) cyclically over lines of height 0, at most n steps.
    void SkipEmptyLines(std::int32_t delta);
};
