// The answer of the key-input command (123): one question about the keys, pad, mouse or touch
// points, worked out from this frame's input state and stored into the command's variable, at
// once or, while the runner waits for a key, as soon as it is not 0.

#include "core/FrameValues.h"
#include "core/InputState.h"
#include "core/RunValues.h"
#include "data/EngineMath.h"
#include "interpreter/CommandDispatch.h"
#include "world/SystemState.h"

#include "VaInput.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The query word of command 123.
constexpr std::int32_t ConfirmBit = 0x10;
constexpr std::int32_t CancelBit = 0x20;
constexpr std::int32_t SubBit = 0x40;

// The device sits in bits 8 to 11 of the query word, the item in bits 0 to 3 and the button bits
// between them. For example 0x310 is device 3, confirm bit, item 0: the left mouse button, which
// answers 20.
enum Device {
    DeviceBasicKeys = 0,
    Keyboard = 1,
    PadButtons = 2,
    Mouse = 3,
    PadSticks = 4,
    PadHat = 5,
    Touch = 6
};

std::int32_t QueryItem(std::int32_t word) {
    return word & 0xF;
}

std::int32_t QueryDevice(std::int32_t word) {
    return (word >> 8) & 0xF;
}

// An element the command lacks reads as 0, so a short command asks about the basic keys with item
// 0 instead of reading past its list.
std::int32_t IntAt(const EventCommand& command, std::size_t k) {
    return k < command.Ints.size() ? command.Ints[k] : 0;
}

// Direction of a stick in tenths of a degree clockwise from right (y grows downward), 0-3599.
std::int32_t StickDirection(std::int32_t x, std::int32_t y) {
    // A centred stick needs its own answer: atan2 of 0 and minus 0 is pi, which the lines below
    // would turn into 900, straight down.
    if (x == 0 && y == 0) return 0;
    const double t = std::atan2(static_cast<double>(x), -static_cast<double>(y)) / (-EnginePi) * 1800.0;
    const auto tenths = static_cast<std::int32_t>(std::trunc(t));
    // The angle is measured from straight up and runs from about -1800 to 1800, so the difference
    // lies between about 900 and 4500 and has to wrap. Straight up (0, -100) has t = 0 and gives
    // 2700; straight down gives about 4500, which wraps to about 900.
    return (((2700 - tenths) % 3600) + 3600) % 3600;
}

std::int32_t StickLength(std::int32_t x, std::int32_t y) {
    // The squares are summed as doubles because the product of two large 32-bit values would
    // overflow. The root is cut, not rounded.
    const double squares = static_cast<double>(x) * x + static_cast<double>(y) * y;
    return static_cast<std::int32_t>(std::trunc(std::sqrt(squares)));
}

std::int32_t TriggerPerMille(std::int32_t trigger) {
    // Widened to 64 bits before the multiplication, then cut: 255 gives 1000 and 128 gives 501.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(trigger) * 1000 / 255);
}

std::int32_t BasicKeysAtOnce(std::int32_t word) {
    const Game_InputState& in = g_InputState;
    // Held buttons are asked before the directions, in the order confirm, cancel, sub. With word
    // 0x31, a held cancel and a held left answer 11, and the direction is not looked at.
    if ((word & ConfirmBit) && in.Decide) return 10;
    if ((word & CancelBit) && in.Cancel) return 11;
    if ((word & SubBit) && in.Sub) return 12;
    switch (QueryItem(word)) {
    case 1:
        return in.Direction4;
    case 2:
        return in.Direction8;
    case 3:
        return in.Up ? 8 : 0;
    case 4:
        return in.Down ? 2 : 0;
    case 5:
        return in.Left ? 4 : 0;
    case 6:
        return in.Right ? 6 : 0;
    case 7:
        return in.Vertical;
    case 8:
        return in.Horizontal;
    default:
        return 0;
    }
}

// While waiting: new presses (and repeats where system values 59 and 60 ask for them); a held
// confirm or cancel with repeat on keeps the directions from answering.
std::int32_t BasicKeysWaiting(std::int32_t word) {
    const Game_InputState& in = g_InputState;
    const std::int32_t confirmRepeat = g_SystemState.DecideRepeatInWaits;
    const std::int32_t cancelRepeat = g_SystemState.CancelRepeatInWaits;
    bool directionsFree = true;
    if (word & ConfirmBit) {
        const bool c = in.DecidePressed || (confirmRepeat == 1 && in.DecideRepeatPulse == 1);
        // This runs before the return so that the cancel test and the directions below know of a
        // held confirm even when confirm itself gives no answer this frame. The bit test takes any
        // odd setting, while the repeat pulse above answers only for exactly 1.
        if ((confirmRepeat & 1) && in.Decide) directionsFree = false;
        if (c) return 10;
    }
    if (word & CancelBit) {
        // A held confirm with repeat on silences the repeats of cancel, but not a new press of it.
        // The flag is changed only after this line, so a held cancel does not block its own
        // repeats.
        const bool c = in.CancelPressed || (cancelRepeat == 1 && in.CancelRepeatPulse == 1 && directionsFree);
        if ((cancelRepeat & 1) && in.Cancel) directionsFree = false;
        if (c) return 11;
    }
    // Sub answers to new presses alone, and holding it does not keep the directions back.
    if ((word & SubBit) && in.SubPressed) return 12;
    // A held direction answers on its repeat frames, a new press always.
    auto held = [&](std::uint8_t key, std::uint8_t pressed, std::int32_t code) {
        return ((key && in.Direction4Repeat != 0 && directionsFree) || pressed) ? code : 0;
    };
    switch (QueryItem(word)) {
    case 1:
        // The combined directions (items 1, 2, 7 and 8) fall silent altogether while a button
        // holds them back; the single ones (items 3 to 6) still answer a new press.
        return directionsFree ? in.Direction4Repeat : 0;
    case 2:
        return directionsFree ? in.Direction8Repeat : 0;
    case 3:
        return held(in.Up, in.UpPressed, 8);
    case 4:
        return held(in.Down, in.DownPressed, 2);
    case 5:
        return held(in.Left, in.LeftPressed, 4);
    case 6:
        return held(in.Right, in.RightPressed, 6);
    case 7:
        return directionsFree ? in.VerticalRepeat : 0;
    case 8:
        return directionsFree ? in.HorizontalRepeat : 0;
    default:
        return 0;
    }
}

// Waiting changes the buttons only, from held to newly pressed. Position and wheel read the same
// either way, and a 0 from them keeps a waiting runner waiting.
std::int32_t MouseAnswer(std::int32_t word, bool waiting) {
    const Game_InputState& in = g_InputState;
    switch (QueryItem(word)) {
    case 0:
        if ((word & ConfirmBit) && (waiting ? in.MouseLeftPressed : in.MouseLeft)) return 20;
        if ((word & CancelBit) && (waiting ? in.MouseRightPressed : in.MouseRight)) return 21;
        if ((word & SubBit) && (waiting ? in.MouseMiddlePressed : in.MouseMiddle)) return 22;
        return 0;
    case 1:
        return in.MouseX;
    case 2:
        return in.MouseY;
    case 3:
        return in.Wheel;
    default:
        return 0;
    }
}

std::int32_t StickAnswer(std::int32_t word) {
    const Game_InputState& in = g_InputState;
    switch (QueryItem(word)) {
    case 1:
        return in.StickY;
    case 2:
        return in.StickX;
    case 3:
        return StickDirection(in.StickX, in.StickY);
    case 4:
        return StickLength(in.StickX, in.StickY);
    case 5:
        return in.Stick2Y;
    case 6:
        return in.Stick2X;
    case 7:
        return StickDirection(in.Stick2X, in.Stick2Y);
    case 8:
        return StickLength(in.Stick2X, in.Stick2Y);
    case 9:
        return TriggerPerMille(in.LeftTrigger);
    case 10:
        return TriggerPerMille(in.RightTrigger);
    case 11:
        return in.ZAxis;
    default:
        return 0;
    }
}

std::int32_t HatAnswer(std::int32_t word) {
    const std::int32_t h = g_InputState.HatRaw;
    if (h == -1) return 0;
    // The angle counts hundredths of a degree clockwise from up, and neighbouring ranges share
    // their ends. A diagonal therefore answers for both its directions: 4500 is up as well as
    // right.
    const bool up = h <= 4500 || h >= 31500;
    const bool down = 13500 <= h && h <= 22500;
    const bool left = 22500 <= h && h <= 31500;
    const bool right = 4500 <= h && h <= 13500;
    switch (QueryItem(word)) {
    case 1:
        switch (g_InputState.HatFourWay) {
        case 0:
            return 8;
        case 9000:
            return 6;
        case 18000:
            return 2;
        case 27000:
            return 4;
        default:
            return 0;
        }
    case 2: {
        // Eight directions clockwise from up, one every 45 degrees.
        static constexpr std::int32_t ways[8] = {8, 9, 6, 3, 2, 1, 4, 7};
        // Only exact multiples of 45 degrees below a full turn index the table; anything else
        // answers 0. For example 13500 / 4500 is 3, which gives 3, down and right.
        if (h < 0 || h % 4500 != 0 || h / 4500 >= 8) return 0;
        return ways[h / 4500];
    }
    case 3:
        return up ? 8 : 0;
    case 4:
        return down ? 2 : 0;
    case 5:
        return left ? 4 : 0;
    case 6:
        return right ? 6 : 0;
    case 7:
        // Up and down cannot both hold, nor can left and right, so the order of these tests does
        // not affect the answer.
        return down ? 2 : up ? 8 : 0;
    case 8:
        return left ? 4 : right ? 6 : 0;
    default:
        return 0;
    }
}

std::int32_t TouchAnswer(Game_EventRunner& runner, const EventCommand& command, std::int32_t word) {
    const std::int32_t n = ReadIntArgument(runner, IntAt(command, 3));
    int x = 0, y = 0, id = 0;
    // The count is tested first, so a number past the last point is never read. The -1 for a
    // missing point is not 0 and so also ends a wait.
    if (n >= VaVor::CountTouchPoints() || VaVor::ReadTouchPoint(n, &x, &y, &id, nullptr, nullptr) != 0)
        return -1;
    // At least 1, because the coordinates are divided by it.
    const int scale = std::max(g_WindowScale, 1);
    switch (QueryItem(word)) {
    case 1:
        // The inner max keeps the upper bound from falling below 0, which clamp does not allow.
        // With width 640 and scale 2, x = 700 becomes 350 and is held to 320.
        return std::clamp(x / scale, 0, std::max(0, g_ScreenWidth / scale));
    case 2:
        return std::clamp(y / scale, 0, std::max(0, g_ScreenHeight / scale));
    case 3:
        // The absolute value of INT32_MIN does not fit in 32 bits, so it is replaced by the
        // largest value.
        return id == INT32_MIN ? INT32_MAX : std::abs(id);
    default:
        return -1;
    }
}

} // namespace

void EvaluateKeyInput(Game_EventRunner& runner) {
    // Nothing is stored and the wait flag stays as it is, so a waiting runner is still waiting
    // afterwards.
    if (g_SaveLoadedThisFrame || g_KeyInputState == 1) return;
    const bool waiting = runner.KeyWaitFlag;
    // Waiting, the line has moved past the command.
    const EventCommand* command = runner.CommandAt(waiting ? runner.Line - 1 : runner.Line);
    // Without a command there is nothing that could ever answer, so the wait is ended rather than
    // left standing.
    if (command == nullptr) {
        runner.KeyWaitFlag = false;
        return;
    }
    // Element 1 names where the answer goes, element 2 is the query word, and element 3, used for
    // touch alone, is the number of the point.
    const std::int32_t word = IntAt(*command, 2);
    std::int32_t answer = 0;
    switch (QueryDevice(word)) {
    case DeviceBasicKeys:
        answer = waiting ? BasicKeysWaiting(word) : BasicKeysAtOnce(word);
        break;
    case Keyboard:
        answer = QueryKeyboardCode(0, waiting ? 1 : 0, &runner.LastKeyCode, runner.KeyCodeToTest);
        break;
    case PadButtons:
        answer = QueryPadButtonCode(0, waiting ? 1 : 0, &runner.LastPadCode, runner.KeyCodeToTest);
        break;
    case Mouse:
        answer = MouseAnswer(word, waiting);
        break;
    case PadSticks:
        answer = StickAnswer(word);
        break;
    case PadHat:
        answer = HatAnswer(word);
        break;
    case Touch:
        answer = TouchAnswer(runner, *command, word);
        break;
    default:
        break;
    }
    // While waiting, 0 means no answer yet: the variable keeps its old value and the flag stays
    // set. Without a wait, 0 is stored like any other answer.
    if (waiting && answer == 0) return;
    StoreIntArgument(runner, IntAt(*command, 1), answer);
    runner.KeyWaitFlag = false;
}
