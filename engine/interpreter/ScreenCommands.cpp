// Commands on the whole screen: the screen colour (151: tone change or flash), the transition
// settings (160), preparing (161) and starting (162) a transition, hiding the map behind a still
// copy of the screen (177) and showing it again (178). They set the system and run-time state;
// the frame draws the effects.

#include "interpreter/CommandDispatch.h"

#include "core/RunValues.h"
#include "world/RuntimeState.h"
#include "world/SystemState.h"

#include "VaGraphics.h"

#include <algorithm>
#include <cstdint>

namespace {

// Commands with this many integers (the code included) carry their values as separate,
// variable-readable arguments; shorter ones pack them into argument 1 or 2.
constexpr std::size_t SeparateArgumentsSize = 4;
constexpr std::int32_t FlashBit = 1 << 24;
constexpr std::int32_t NeutralPercent = 100;
constexpr std::int32_t TransitionWaitBit = 1 << 16;
// Colour values are kept as 16-bit channels (a flash adds 255): larger ones are held at this.
constexpr std::int64_t ColourValueLimit = 32000;

// A percentage p (100 neutral) as a colour value: (p - 100) × 255 / 100, toward zero, unlimited
// within the state's channel range (0 gives -255, 200 gives 255, 255 gives 395).
int PercentToColourValue(std::int32_t percent) {
    const std::int64_t value = (std::int64_t{percent} - NeutralPercent) * 255 / 100;
    return static_cast<int>(std::clamp(value, -ColourValueLimit, ColourValueLimit));
}

// Integer argument k of the current command read through a variable; an argument missing from a
// short command counts as the given value instead of being read past the command's end.
std::int32_t ReadArgumentOr(Game_EventRunner& runner, std::size_t k, std::int32_t missing) {
    const EventCommand* command = runner.CurrentCommand;
    if (command == nullptr || command->Ints.size() <= k) return missing;
    return ReadIntArgument(runner, command->Ints[k]);
}

std::size_t CommandSize(const Game_EventRunner& runner) {
    return runner.CurrentCommand != nullptr ? runner.CurrentCommand->Ints.size() : 0;
}

} // namespace

bool ChangeScreenColour(Game_EventRunner& runner) {
    const std::int32_t flags = CommandInt(runner, 1);
    const int frames = ReadArgumentOr(runner, 2, 0);
    std::int32_t percent[3];
    if (CommandSize(runner) < SeparateArgumentsSize) {
        for (int k = 0; k < 3; ++k) percent[k] = (flags >> (8 * k)) & 0xFF;
    } else {
        for (std::size_t k = 0; k < 3; ++k) percent[k] = ReadArgumentOr(runner, 3 + k, NeutralPercent);
    }
    const int r = PercentToColourValue(percent[0]);
    const int g = PercentToColourValue(percent[1]);
    const int b = PercentToColourValue(percent[2]);
    if (flags & FlashBit)
        g_SystemState.StartFlash(r, g, b, frames);
    else
        g_SystemState.StartToneChange(r, g, b, frames);
    return true;
}

bool SetTransition(Game_EventRunner& runner) {
    const std::int32_t packed = CommandInt(runner, 2);
    g_SystemState.TransitionNumber = CommandInt(runner, 1);
    g_SystemState.TransitionFrames =
        CommandSize(runner) >= SeparateArgumentsSize
            ? ReadIntArgument(runner, CommandInt(runner, 3))
            : static_cast<std::int32_t>(static_cast<std::uint32_t>(packed) & 0xFFFF);
    g_SystemState.TransitionWait = (packed & TransitionWaitBit) != 0 ? 1 : 0;
    g_RuntimeState.SetTransitionImage(g_SystemState.TransitionNumber, g_SystemState.TransitionFrames,
                                      g_SystemState.TransitionWait);
    return true;
}

bool PrepareTransition(Game_EventRunner&) {
    return g_RuntimeState.PrepareTransition();
}

bool StartTransition(Game_EventRunner&) {
    // Without a preceding prepare the screen is frozen now (while a window is open the grab
    // screen keeps its older picture).
    if (!g_RuntimeState.ScreenFrozen) g_RuntimeState.PrepareTransition();
    if (g_RuntimeState.TransitionRunning) return false;
    g_RuntimeState.StartTransition();
    return true;
}

bool HideMap(Game_EventRunner&) {
    g_SystemState.MapShown = 0;
    VaVor::CopyDrawTargetToGraph(0, 0, g_ScreenWidth, g_ScreenHeight, g_RuntimeState.HeldScreen);
    return true;
}

bool ShowMap(Game_EventRunner&) {
    g_SystemState.MapShown = 1;
    return true;
}
