// The text drawing context: reset, typing progress, colours and font sizes, line metrics.
#include "presentation/TextDrawContext.h"

#include "core/InputState.h"
#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "world/VariableStore.h"

#include "VaFont.h"
#include "VaImage.h"

#include <algorithm>
#include <cmath>

namespace {

// A text shorter than a million bytes counts as fully revealed from the first frame.
constexpr double InstantUnits = 1000000.0;
// AdvanceReveal keeps adding after the text is complete, so the sum is capped; the cap also fits a
// 32-bit integer.
constexpr double RevealLimit = 50000000.0;
// The speed marker: lead, size 6, code 12.
constexpr char SpeedMarkerHeader[] = {0x01, 0x06, 0x0C};

// Never below 1, because Reset divides by it.
int FrameStep() {
    return g_FrameTicks > 0 ? g_FrameTicks : 1;
}

} // namespace

Game_TextDrawContext::Game_TextDrawContext() {
    VaVor::ChangeDefaultFontStyle(VaVor::DA_VIDOZOVA_ANTIALIASING_8X8);
    VaVor::SetDefaultFontThickness(5);
}

void Game_TextDrawContext::Reset() {
    lastSourceText = sourceText;
    lineWidths.clear();
    lineTops.clear();
    lineHeights.clear();
    maxWidth = maxRawWidth = 0;
    if (instant)
        revealed = InstantUnits;
    else
        revealed = previousRevealed = 0.0;
    shownText = sourceText;
    waitPosition = waitCounter = 0;
    pausePosition = 0;
    skippedUnits = 0;
    paused = endWithoutWait = false;
    failedImages.clear();
    // The header array has no terminating zero, so its length of 3 is given explicitly.
    const std::size_t marker = shownText.find(std::string_view(SpeedMarkerHeader, 3));
    // Caps the speed so that one frame reveals at most marker + 1 units and the first frame does
    // not run far past the marker. With the marker at byte 3 and 16 ticks a frame the cap is 4 *
    // 30 / 16 = 7.5, which advances 7.5 * 16 / 30 = 4 units. The floor of 1.0 keeps the text
    // moving.
    if (marker != std::string::npos)
        speed = std::max(1.0, std::min(speed, static_cast<double>(marker + 1) * 30.0 / FrameStep()));
}

// Progress is compared with the byte length of shownText. A unit begun but not finished does not
// count: 9.9 of 10 is still incomplete.
bool Game_TextDrawContext::IsFullyRevealed() const {
    return std::floor(revealed) + skippedUnits >= static_cast<double>(shownText.size());
}

bool Game_TextDrawContext::IsNearlyRevealed() const {
    return std::floor(revealed) + skippedUnits - FrameStep() * speed / 30.0 + 1.0 >=
           static_cast<double>(shownText.size());
}

void Game_TextDrawContext::AdvanceReveal() {
    previousRevealed = revealed;
    // The wait is tested before it is reduced, so the call that uses it up reveals nothing. A wait
    // of 20 at 16 ticks goes to 4, then to -12, and typing resumes on the third call.
    if (!paused && waitCounter <= 0) revealed = std::min(revealed + FrameStep() * speed / 30.0, RevealLimit);
    if (waitCounter > 0) waitCounter -= FrameStep();
    // Cleared after the reveal step, so the key press takes effect on the next call.
    if (pauseByKey && g_InputState.DecidePressed) paused = false;
}

std::uint32_t Game_TextDrawContext::GetColour(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= colours.size())
        return VaVor::PackScreenColor(0, 0, 0);
    return colours[static_cast<std::size_t>(index)];
}

std::int32_t Game_TextDrawContext::GetTextThickness() const {
    return g_VariableStore.ReadSystemValue(125);
}

// Clamps the size from below, replaces certain sizes by a neighbour, then applies the upper cap.
// At scale 2 a size of 9 becomes 8 and nothing exceeds 128 / 2 = 64; at scale 1 a size of 11
// becomes 9.
std::int32_t Game_TextDrawContext::AdjustFontSize(std::int32_t n) const {
    const int scale = g_WindowScale;
    const int version = g_BasicGameInfo.GameDataVersion();
    // An int32 of the run-time state that starts at 0 and that no operation changes.
    constexpr int substitutionsOff = 0;
    struct Substitution {
        std::int32_t from, to;
    };
    if (scale >= 2) {
        if (version < 220) n = std::min(n, 80);
        n = std::max(n, 2);
        static constexpr Substitution table[] = {{4, 3}, {5, 6}, {9, 8}, {11, 10}, {13, 12}};
        if (substitutionsOff < 2)
            for (const Substitution& s : table)
                if (n == s.from) {
                    n = s.to;
                    break;
                }
        return std::min(n, 128 / scale);
    }
    // The smallest size depends on the game data version: 4 from 220 on, 7 before.
    if (version >= 220) {
        n = std::max(n, 4);
    } else {
        n = std::min(n, 128);
        n = std::max(n, 7);
    }
    static constexpr Substitution table[] = {{8, 7},   {10, 9},  {11, 9}, {13, 12},
                                             {18, 17}, {22, 21}, {26, 25}};
    if (substitutionsOff < 2)
        for (const Substitution& s : table)
            if (n == s.from) {
                n = s.to;
                break;
            }
    return std::min(n, 128);
}

void Game_TextDrawContext::UpdateLineMetrics(std::int32_t lineHeight) {
    const auto line = static_cast<std::size_t>(std::max(lineIndex, 0));
    // Lines can be reached in steps of more than one; the lines between get zero entries.
    for (std::vector<std::int32_t>* list : {&lineWidths, &lineTops, &lineHeights, &lineRawWidths})
        if (list->size() <= line) list->resize(line + 1, 0);
    const std::int32_t divisor = scale != 0 ? scale : 1;
    // Pen positions are stored doubled and divided by the scale: a pen at 100 gives 200 at scale 1
    // and 100 at scale 2.
    const std::int32_t width = 2 * penX / divisor;
    // A line keeps the furthest pen position reached, while its top and height below are those of
    // the latest item.
    if (lineWidths[line] < width) {
        lineWidths[line] = width;
        lineRawWidths[line] = penX;
        maxWidth = std::max(maxWidth, width);
        maxRawWidth = std::max(maxRawWidth, penX);
    }
    lineTops[line] = 2 * penY / divisor;
    lineHeights[line] = lineHeight;
}

void Game_TextDrawContext::MeasureMarkedText(std::int32_t* width, std::int32_t* height) {
    DrawMarkedText(*this, false, 1.0, 1.0, 0.0);
    std::int32_t w = 0, h = 0;
    for (std::int32_t v : lineWidths) w = std::max(w, v);
    // The height is the lowest bottom edge, not a sum of line heights: a last line with top 60 and
    // height 30 gives 90. Without lines both results are 0.
    for (std::size_t i = 0; i < lineTops.size() && i < lineHeights.size(); ++i)
        h = std::max(h, lineTops[i] + lineHeights[i]);
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
}
