// The input commands: key input (123), simulated input (125) and input permission (126).

#include "core/InputState.h"
#include "interpreter/CommandDispatch.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Query word of command 123.
constexpr std::int32_t KeyWaitBit = 0x80;
constexpr std::int32_t KeyCodeGivenBit = 0x1000;

// Modes of commands 125 and 126 in bits 28-31 of element 1.
std::int32_t CommandMode(std::int32_t flags) {
    // Shifted as unsigned so that a set top bit gives a mode from 8 to 15 and not a negative
    // number; 0x10000001 gives mode 1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(flags) >> 28);
}

// The basic keys by their bits in element 1 of commands 125 and 126 (bit 3 unused).
struct BASIC_KEY_FIELDS {
    std::int32_t Bit;
    // Member pointers let one loop over the table serve all the basic keys. Command 125 writes
    // this field, command 126 the two below.
    std::uint8_t Game_InputState::*Simulated;
    std::uint8_t Game_InputState::*Enabled;
    std::uint8_t Game_InputState::*Usable;
};
constexpr std::array<BASIC_KEY_FIELDS, 7> BasicKeys = {{
    {0x01, &Game_InputState::SimDecide, &Game_InputState::DecideEnabled, &Game_InputState::MoveDecideEnabled},
    {0x02, &Game_InputState::SimCancel, &Game_InputState::CancelEnabled, &Game_InputState::MoveCancelEnabled},
    {0x04, &Game_InputState::SimSub, &Game_InputState::SubEnabled, &Game_InputState::MoveSubEnabled},
    {0x10, &Game_InputState::SimDown, &Game_InputState::DownEnabled, &Game_InputState::MoveDownEnabled},
    {0x20, &Game_InputState::SimLeft, &Game_InputState::LeftEnabled, &Game_InputState::MoveLeftEnabled},
    {0x40, &Game_InputState::SimRight, &Game_InputState::RightEnabled, &Game_InputState::MoveRightEnabled},
    {0x80, &Game_InputState::SimUp, &Game_InputState::UpEnabled, &Game_InputState::MoveUpEnabled},
}};

// Index into the 256 keyboard fields of a key code, limited to 100-355.
std::size_t KeyIndex(std::int32_t code) {
    // A code outside the range lands on the nearest end and is not ignored: 50 gives index 0 and
    // 400 gives index 255.
    return static_cast<std::size_t>(std::clamp(code, KeyboardCodeBase, KeyboardCodeLast) - KeyboardCodeBase);
}

} // namespace

bool RunKeyInputCommand(Game_EventRunner& runner) {
    const std::int32_t word = CommandInt(runner, 2);
    // Reset first, so that a code from an earlier key command cannot take part in this one.
    runner.KeyCodeToTest = 0;
    if ((word & KeyCodeGivenBit) && runner.CurrentCommand != nullptr &&
        runner.CurrentCommand->Ints.size() >= 4)
        runner.KeyCodeToTest = ReadIntArgument(runner, CommandInt(runner, 3));
    // Without the wait bit the input is evaluated at once; otherwise only the wait is set up here
    // and the evaluation is left for later.
    if (!(word & KeyWaitBit)) {
        EvaluateKeyInput(runner);
        return true;
    }
    runner.KeyWaitFlag = true;
    // Remember what is held now, so that only a new press answers.
    switch ((word >> 8) & 0xF) {
    case 1:
        QueryKeyboardCode(1, 0, &runner.LastKeyCode, -1);
        break;
    case 2:
        QueryPadButtonCode(1, 0, &runner.LastPadCode, -1);
        break;
    default:
        break;
    }
    return true;
}

bool RunSimulatedInputCommand(Game_EventRunner& runner) {
    Game_InputState& in = g_InputState;
    const std::int32_t flags = CommandInt(runner, 1);
    // Set before the mode is looked at, so it is raised even when no case below matches.
    in.SimPending = 1;
    switch (CommandMode(flags)) {
    case 0:
        // Keys are only switched on here, so several commands in a row add up.
        for (const BASIC_KEY_FIELDS& key : BasicKeys)
            if (flags & key.Bit) in.*key.Simulated = 1;
        break;
    case 1:
        // The key code may come from a variable; KeyIndex limits it after the read, which keeps
        // the write inside the array.
        in.SimKeys[KeyIndex(ReadIntArgument(runner, CommandInt(runner, 2)))] = 1;
        break;
    case 2:
        if (flags & 0x01) in.SimMouseLeft = 1;
        if (flags & 0x02) in.SimMouseRight = 1;
        if (flags & 0x04) in.SimMouseMiddle = 1;
        if (flags & 0x08) {
            in.SimMouseX = ReadIntArgument(runner, CommandInt(runner, 2));
            in.SimMouseY = ReadIntArgument(runner, CommandInt(runner, 3));
        }
        if (flags & 0x10) {
            // Marks that a wheel amount was given, so an amount of 0 can be told from none.
            in.SimWheelGiven = 1;
            in.SimWheel = ReadIntArgument(runner, CommandInt(runner, 2));
        }
        break;
    default:
        break;
    }
    return true;
}

bool RunInputPermissionCommand(Game_EventRunner& runner) {
    Game_InputState& in = g_InputState;
    const std::int32_t flags = CommandInt(runner, 1);
    switch (CommandMode(flags)) {
    case 0: {
        // Bit 8 keeps the key as input but not for the player; bit 9 switches it off.
        const std::uint8_t enabled = (flags & 0x200) ? 0 : 1;
        // Either bit clears this one: 0x100 leaves enabled 1 and usable 0, 0x200 makes both 0, and
        // with neither bit both return to 1.
        const std::uint8_t usable = (flags & 0x300) ? 0 : 1;
        for (const BASIC_KEY_FIELDS& key : BasicKeys) {
            // Keys not named in the flags keep their present permission.
            if (!(flags & key.Bit)) continue;
            in.*key.Enabled = enabled;
            in.*key.Usable = usable;
        }
        break;
    }
    case 1: {
        // In this mode bit 8 alone decides: set, it forbids the chosen device, and clear, it
        // allows it again.
        const std::uint8_t allowed = (flags & 0x100) ? 0 : 1;
        // The low four bits are a number here, not a set of flags: 3 stands for keyboard, mouse
        // and pad together.
        switch (flags & 0xF) {
        case 0:
            // The raw argument is compared, before any variable is read. A variable that holds -1
            // therefore does not mean the whole keyboard; its value is limited to the first key
            // code.
            if (CommandInt(runner, 2) == -1)
                std::memset(in.KeyEnabled, allowed, sizeof in.KeyEnabled);
            else
                in.KeyEnabled[KeyIndex(ReadIntArgument(runner, CommandInt(runner, 2)))] = allowed;
            break;
        case 1:
            in.MouseEnabled = allowed;
            break;
        case 2:
            in.PadEnabled = allowed;
            break;
        case 3:
            std::memset(in.KeyEnabled, allowed, sizeof in.KeyEnabled);
            in.MouseEnabled = allowed;
            in.PadEnabled = allowed;
            break;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
    return true;
}
