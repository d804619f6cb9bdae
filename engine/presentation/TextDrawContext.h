#pragma once

// A marked text with everything needed to lay it out and reveal it character by character: its
// origin on the screen, the typing progress, the waits and pauses its markers ask for, and the
// per-line metrics of the measuring pass. DrawMarkedText walks the text once per call, to measure
// it or to draw it up to the typing progress, with the engine's fonts (FontCache.h).

#include <cstdint>
#include <string>
#include <vector>

class Game_TextDrawContext {
public:
    // Also sets the media library's default font to anti-aliased 8 x 8, thickness 5.
    Game_TextDrawContext();

    void Reset();
    bool IsFullyRevealed() const;
    // True when the next AdvanceReveal completes the text.
    bool IsNearlyRevealed() const;
    // Once a frame, by the owner.
    void AdvanceReveal();
    // The colour of a table index; black outside the table.
    std::uint32_t GetColour(std::int32_t index) const;
    // The thickness of text fonts: system value 125.
    std::int32_t GetTextThickness() const;
    std::int32_t AdjustFontSize(std::int32_t size) const;
    // Records the current line after an item of the measuring pass.
    void UpdateLineMetrics(std::int32_t lineHeight);
    // The size of the whole text (a measuring pass at scale 1).
    void MeasureMarkedText(std::int32_t* width, std::int32_t* height);

    std::string shownText;
    std::string sourceText;
    std::string lastSourceText;
    float originX = 0.0f, originY = 0.0f;
    std::int32_t penX = 0, penY = 0;
    std::int32_t lineIndex = 0;
    std::int32_t byteIndex = 0;
    std::int32_t colourIndex = 0;
    std::int32_t fontSize = 24;
    std::int32_t edgeWidth = 0;
    double speed = 240.0;
    double revealed = 0.0;
    double previousRevealed = 0.0;
    bool instant = false;
    std::vector<std::int32_t> lineWidths, lineTops, lineHeights, lineRawWidths;
    std::int32_t fontSlot = 0;
    bool choiceMode = false;
    bool pauseByKey = false;
    bool paused = false;
    bool endWithoutWait = false;
    std::int32_t waitPosition = 0, waitCounter = 0;
    std::int32_t pausePosition = 0;
    std::int32_t maxWidth = 0, maxRawWidth = 0;
    std::int32_t skippedUnits = 0;
    std::int32_t iconOffsetY = 0;
    std::int32_t scale = 1;
    bool coloursDirty = true;
    std::int32_t edgeColourIndex = -1, shadowColourIndex = -1;
    std::vector<std::uint32_t> colours;
    std::int32_t pointSamplingAfterIcons = 0;
    // Files of "\img[file]" items that could not be loaded since the last Reset: reported once and
    // then skipped, so that a text drawn every frame does not report them every frame.
    std::vector<std::string> failedImages;
};

// Walks the context's text: typing false measures it (nothing drawn, line metrics recorded), true
// draws it up to the revealed units. The scales multiply every offset from the origin and the glyph
// sizes; the angle (radians) turns the text about the origin for game data of version 230 and up.
void DrawMarkedText(Game_TextDrawContext& context, bool typing, double scaleX, double scaleY, double angle);
