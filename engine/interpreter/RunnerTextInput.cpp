// The string key input of a runner chain drawn over the game screen, in the text-input colours of
// the system database and at the place and font mode the system values give.

#include "core/RunValues.h"
#include "data/GameDatabase.h"
#include "interpreter/CommandDispatch.h"
#include "world/SystemState.h"

#include "VaFont.h"
#include "VaImage.h"
#include "VaTextInput.h"

#include <algorithm>
#include <cstdint>

namespace {

// System database type of the text colours; rows 10 to 12 colour the text input.
constexpr std::int32_t TextColourType = 12;
constexpr std::int32_t InputColourRowA = 10;
constexpr std::int32_t InputColourRowB = 11;
constexpr std::int32_t InputColourRowC = 12;

// A slot left to the key input's own rule.
constexpr std::uint64_t KeepSlot = ~std::uint64_t{0};

std::uint64_t TextColourRow(std::int32_t row) {
    auto channel = [row](std::int32_t item) {
        return std::max(g_SystemDatabase.ReadDbInt(TextColourType, row, item), 0);
    };
    const int red = channel(0);
    const int green = channel(1);
    const int blue = channel(2);
    return VaVor::PackScreenColor(red, green, blue);
}

// The font type of system value 42; -1 leaves the one set last.
int InputFontType(std::int32_t mode) {
    switch (mode) {
    case 0:
        return VaVor::DA_VIDOZOVA_NORMAL;
    case 1:
        return VaVor::DA_VIDOZOVA_ANTIALIASING_8X8;
    case 2:
        return VaVor::DA_VIDOZOVA_EDGE;
    case 3:
        return VaVor::DA_VIDOZOVA_ANTIALIASING_EDGE_8X8;
    default:
        return -1;
    }
}

} // namespace

void DrawRunnerTextInput(Game_EventRunner& runner) {
    // Only the innermost runner of the call chain is looked at.
    Game_EventRunner* innermost = &runner;
    while (!innermost->Children.empty()) innermost = &innermost->Children.front();
    if (innermost->StringInputHandle == 0) return;

    const std::uint64_t a = TextColourRow(InputColourRowA);
    const std::uint64_t b = TextColourRow(InputColourRowB);
    const std::uint64_t c = TextColourRow(InputColourRowC);
    VaVor::SetKeyInputColors(a, a, b, a, c, a, c, 0, 0, 0, KeepSlot, KeepSlot, KeepSlot, KeepSlot, KeepSlot,
                             KeepSlot, KeepSlot);
    const int fontType = InputFontType(g_SystemState.KeyInputAntialias);
    if (fontType >= 0) VaVor::ChangeDefaultFontStyle(fontType);
    VaVor::DrawKeyInputText(g_SystemState.KeyInputTextX * g_WindowScale,
                            g_SystemState.KeyInputTextY * g_WindowScale, innermost->StringInputHandle, 1);
}
