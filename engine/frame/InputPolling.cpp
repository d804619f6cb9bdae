/*
 * Reads the pad, keyboard and mouse into g_InputState and turns held states into presses,
 * directions and repeat pulses. PollInput runs the readers in a fixed order, because later ones
 * use the pad state and filtered key table that earlier ones left behind. A press is found by
 * comparing the new state with the one kept in g_PollMemory or in the record's own Prev fields, so
 * those copies may be overwritten only after the comparison. Direction and button values are
 * written to the replay while recording and taken from it during playback, and from there both
 * paths share the same steps. Simulated input is merged in during the poll and cleared at its end.
 */
#include "frame/InputPolling.h"

#include "data/InputReplay.h"
#include "frame/PlayerStartup.h"
#include "interpreter/EventRunner.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"

#include "VaFont.h"
#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace {

// Function keys in the order of their fields.
enum FunctionKey {
    KeyF2,
    KeyF3,
    KeyF4,
    KeyF5,
    KeyF6,
    KeyF7,
    // F9 stands before F8 here. The scan table below and both pointer tables in ReadFunctionKeys
    // use the same order, so an entry must be added or moved in all four places together.
    KeyF9,
    KeyF8,
    KeyF10,
    KeyF11,
    KeyF12,
    FunctionKeyCount
};
// Keyboard scan codes, indexed by FunctionKey: entry KeyF9 is 0x43 and entry KeyF8 is 0x42.
constexpr std::array<int, FunctionKeyCount> FunctionKeyScans = {0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41,
                                                                0x43, 0x42, 0x44, 0x57, 0x58};

// The trigger bits of an XInput pad (the bits of buttons 11, 12).
constexpr std::uint32_t PadLeftTriggerBit = 0x4000;
constexpr std::uint32_t PadRightTriggerBit = 0x8000;
// Lowest trigger reading that counts as pressed; a reading of exactly 10 already does.
constexpr int TriggerPressedLevel = 10;
// Axis distance from the centre at which the stick counts as a direction, the limit included:
// StickX of -50 is left, -49 is not.
constexpr int StickDirectionLevel = 50;
constexpr double PadDeadZone = 0.15;
// A hat that points nowhere. As a signed number it is -1, which is how HatRaw shows it.
constexpr std::uint32_t HatCentred = 0xFFFFFFFFu;

// Direction codes (numeric-pad layout).
constexpr int DirUp = 8, DirDown = 2, DirLeft = 4, DirRight = 6;

// What the poller remembers from the previous poll besides the record.
struct PollMemory {
    bool FirstPollDone = false;
    // Held states of the previous poll. PollInput updates these four only after UpdateChoices has
    // compared them with the new ones.
    std::uint8_t Up = 0, Down = 0, Left = 0, Right = 0;
    std::uint8_t Ctrl = 0, Shift = 0, Print = 0, Enter = 0, WinKey = 0, Escape = 0;
    std::uint8_t Decide = 0, Cancel = 0, Sub = 0, Trigger = 0;
    std::array<std::uint8_t, FunctionKeyCount> Function{};
    // The eight-way direction of the previous poll; UpdateChoices compares with it and
    // UpdateRepeat then replaces it.
    std::int32_t Direction8 = 0;
    // Polls for which the same direction has stayed held, 0 on the poll where it changed.
    std::int32_t DirectionHold = 0;
    // The pad buttons of the previous poll, used only to find new presses for the string input.
    std::uint32_t PadMask = 0;
    // Whether the window was active one and two polls ago. PollInput shifts them at its end, so
    // during a poll they do not yet include the current one.
    bool ActiveLast = false, ActiveBeforeLast = false;
};
PollMemory g_PollMemory;

// Gives 1 only on the first poll of a press. With the arguments swapped it finds a release
// instead, as ReadFunctionKeys does for F10.
std::uint8_t Edge(std::uint8_t now, std::uint8_t before) {
    return (now && !before) ? 1 : 0;
}

// Key down in the given array by engine keyboard code (100..355); other codes are never down.
bool CodeDown(const std::uint8_t* keys, int code) {
    // The range is tested before the array is indexed, so a configured code outside it cannot read
    // past the 256 entries. Code 128 looks at entry 28.
    return code >= KeyboardCodeBase && code <= KeyboardCodeLast && keys[code - KeyboardCodeBase] != 0;
}

// True on the poll where a count equals the first wait or exceeds it by a multiple of the next wait.
bool RepeatFires(std::int32_t count, int firstWait, int nextWait) {
    // With waits of 20 and 5 this is true at counts 20, 25, 30 and so on. The next wait must not
    // be 0, or the remainder would divide by zero; UpdateRepeat keeps both waits at 1 or more, so
    // a count of 0 does not fire either.
    return count == firstWait || (count > firstWait && (count - firstWait) % nextWait == 0);
}

// The next four-way hat direction for a diagonal, alternating between its two neighbours.
std::int32_t AlternateDiagonal(std::int32_t hat, std::int32_t previous) {
    // Hat angles are hundredths of a degree clockwise from up. A hat held at 4500 (up-right) gives
    // 0, 9000, 0, 9000 on successive polls, so four-way use moves along both axes in turn. A
    // previous value that is neither neighbour starts with a fixed one.
    switch (hat) {
    case 4500:
        return previous == 0 ? 9000 : 0;
    case 13500:
        if (previous == 9000) return 18000;
        if (previous == 18000) return 9000;
        return 18000;
    case 22500:
        return previous == 18000 ? 27000 : 18000;
    case 31500:
        if (previous == 27000) return 0;
        if (previous == 0) return 27000;
        return 0;
    default:
        return previous;
    }
}

// Fills PadMask and PadState and reports through xinput whether the pad answered as an XInput pad.
// It must run before ReadAxesAndHat and ReadDirections, which use the hat position stored here.
void ReadPad(Game_InputState& in, bool active, bool& xinput) {
    xinput = false;
    if (active && in.PadEnabled) {
        const int mask = VaVor::ReadJoypadButtonMask(1);
        // A negative result counts as no buttons; cast directly, it would switch on high bits of
        // the mask.
        in.PadMask = mask > 0 ? static_cast<std::uint32_t>(mask) : 0;
        VaVor::GetJoypadDeviceState(1, &in.PadState);
        if (VaVor::ReadJoypadXInputState(1, &in.PadXInput) == 0) {
            xinput = true;
            // The analogue triggers are folded into the button mask, so a trigger can be
            // configured and tested like a button.
            if (in.PadXInput.LeftTrigger >= TriggerPressedLevel) in.PadMask |= PadLeftTriggerBit;
            if (in.PadXInput.RightTrigger >= TriggerPressedLevel) in.PadMask |= PadRightTriggerBit;
        }
        VaVor::GetJoypadDeviceState(1, &in.PadState);
        // Seeing the hat centred once proves that it has a rest position, which takes back a
        // negative result of ProbeHatSwitch.
        if (in.PadState.rgdwPOV[0] == HatCentred) in.HatUsable = 1;
    } else {
        std::memset(&in.PadState, 0, sizeof in.PadState);
        // The cleared state would read as angle 0, which is up, so the hat has to be set to
        // centred separately.
        in.PadState.rgdwPOV[0] = HatCentred;
        in.PadMask = 0;
    }
}

// Takes the axes from a new read but the hat from the state ReadPad stored.
void ReadAxesAndHat(Game_InputState& in, bool active, bool xinput) {
    if (active && in.PadEnabled) {
        Win32::DIJOYSTATE fresh{};
        VaVor::GetJoypadDeviceState(1, &fresh);
        in.StickX = fresh.lX;
        in.StickY = fresh.lY;
        in.ZAxis = fresh.lZ;
        in.Stick2X = fresh.lRx;
        in.Stick2Y = fresh.lRy;
        // -1 means that there is no trigger reading, since 0 is a valid value for a released
        // trigger.
        in.LeftTrigger = xinput ? in.PadXInput.LeftTrigger : -1;
        in.RightTrigger = xinput ? in.PadXInput.RightTrigger : -1;

        const auto hat = static_cast<std::int32_t>(in.PadState.rgdwPOV[0]);
        in.HatRaw = hat;
        // A straight angle such as 9000 is kept as it is. A diagonal such as 13500 leaves a
        // remainder of 4500 and is replaced by one of its two neighbours, the other one on the
        // next poll.
        if (hat % 9000 == 0)
            in.HatFourWay = hat;
        else if (hat % 9000 == 4500)
            in.HatFourWay = AlternateDiagonal(hat, in.HatFourWay);
        in.HatFourWayCopy = in.HatFourWay;
    } else {
        in.StickX = in.StickY = in.ZAxis = in.Stick2X = in.Stick2Y = 0;
        in.LeftTrigger = in.RightTrigger = -1;
        in.HatRaw = in.HatFourWay = in.HatFourWayCopy = -1;
        in.PadState.rgdwPOV[0] = HatCentred;
    }
}

// Merges simulated presses, stick, keys and hat into four held flags. Simulated presses count even
// when the window is inactive or the direction is disabled.
void ReadDirections(Game_InputState& in, bool active) {
    const Game_SystemState& config = g_SystemState;
    const bool stick = config.PadStickDirections != 0;
    const bool hatOn = in.HatUsable && config.PadHatDirections != 0;
    const std::uint32_t h = in.PadState.rgdwPOV[0];
    const std::uint8_t* keys = in.Keys;
    // Both ends are included, so neighbouring ranges overlap at the diagonals: 4500 sets both up
    // and right. A centred hat is far above 36000 and falls into no range.
    auto hatIn = [&](std::uint32_t low, std::uint32_t high) { return hatOn && low <= h && h <= high; };

    // Up lies on both sides of angle 0 and therefore needs two ranges.
    in.Up = in.SimUp ||
            (active && in.UpEnabled &&
             ((stick && in.StickY <= -StickDirectionLevel) || keys[ScanUp] || keys[ScanNum8])) ||
            hatIn(0, 4500) || hatIn(31500, 36000);
    in.Down = in.SimDown ||
              (active && in.DownEnabled &&
               ((stick && in.StickY >= StickDirectionLevel) || keys[ScanDown] || keys[ScanNum2])) ||
              hatIn(13500, 22500);
    in.Left = in.SimLeft ||
              (active && in.LeftEnabled &&
               ((stick && in.StickX <= -StickDirectionLevel) || keys[ScanLeft] || keys[ScanNum4])) ||
              hatIn(22500, 31500);
    in.Right = in.SimRight ||
               (active && in.RightEnabled &&
                ((stick && in.StickX >= StickDirectionLevel) || keys[ScanRight] || keys[ScanNum6])) ||
               hatIn(4500, 13500);
}

// Works out buttons, wheel and position. The steps before the clamping need the position as it was
// read, because they test whether it lies outside the screen.
void ReadMouse(Game_InputState& in, bool active) {
    PollMemory& memory = g_PollMemory;
    const bool mouseOn = active && in.MouseEnabled;
    in.MouseLeft = in.MouseRight = in.MouseMiddle = 0;
    in.MouseLeftPressed = in.MouseRightPressed = in.MouseMiddlePressed = 0;

    // A position read or simulated now is clamped and scaled below; one kept from the
    // previous poll is already in game pixels.
    int x = in.MouseX, y = in.MouseY;
    bool fresh = false;
    if (mouseOn) {
        VaVor::QueryMouseGamePosition(&x, &y);
        fresh = true;
    }
    // Each simulated coordinate replaces the read one on its own, so one axis can be simulated
    // while the other follows the mouse.
    if (in.SimMouseX != SimulatedNotGiven) x = in.SimMouseX, fresh = true;
    if (in.SimMouseY != SimulatedNotGiven) y = in.SimMouseY, fresh = true;
    const bool inside = 0 <= x && x <= g_ScreenWidth && 0 <= y && y <= g_ScreenHeight;

    const int buttons = mouseOn ? VaVor::ReadMouseButtons() : 0;
    // A real button counts only if it goes down inside the screen, but once held it stays held
    // while dragged outside. Simulated buttons skip both tests.
    auto held = [&](std::uint8_t simulated, int bit, std::uint8_t previous) -> std::uint8_t {
        return (simulated || (mouseOn && buttons > 0 && (buttons & bit) && (inside || previous))) ? 1 : 0;
    };
    in.MouseLeft = held(in.SimMouseLeft, 1, in.PrevMouseLeft);
    in.MouseRight = held(in.SimMouseRight, 2, in.PrevMouseRight);
    in.MouseMiddle = held(in.SimMouseMiddle, 4, in.PrevMouseMiddle);
    in.MouseLeftPressed = Edge(in.MouseLeft, in.PrevMouseLeft);
    in.MouseRightPressed = Edge(in.MouseRight, in.PrevMouseRight);
    in.MouseMiddlePressed = Edge(in.MouseMiddle, in.PrevMouseMiddle);
    // The previous states are replaced only after the press tests above have used them.
    in.PrevMouseLeft = in.MouseLeft;
    in.PrevMouseRight = in.MouseRight;
    in.PrevMouseMiddle = in.MouseMiddle;

    if (in.SimWheelGiven) {
        in.Wheel = in.SimWheel;
    } else if (mouseOn) {
        const int delta = VaVor::ReadMouseWheelDelta(1);
        // Wheel movement counts only if the window was also active in the two polls before this
        // one, so turns made around a window switch are dropped.
        in.Wheel = (memory.ActiveLast && memory.ActiveBeforeLast) ? delta : 0;
    }

    in.RawMouseX = x;
    in.RawMouseY = y;
    // With the cursor setting at 0 the cursor is hidden over the game and shown again above its
    // top edge. Nothing changes at y = -1, which keeps it from flickering on the border. This
    // needs y before clamping, since afterwards it is never negative.
    if (g_SystemState.MouseCursorShown == 0) {
        if (!active)
            VaVor::SetMouseCursorVisible(1);
        else if (y >= 0 && VaVor::QueryMouseCursorVisibleSetting())
            VaVor::SetMouseCursorVisible(0);
        else if (y <= -2 && !VaVor::QueryMouseCursorVisibleSetting())
            VaVor::SetMouseCursorVisible(1);
    }

    if (fresh) {
        // std::clamp requires an upper bound not below the lower one; the inner max ensures that
        // even for a negative screen size.
        x = std::clamp(x, 0, std::max(0, g_ScreenWidth));
        y = std::clamp(y, 0, std::max(0, g_ScreenHeight));
        // Turns window pixels into game pixels: at scale 2, x = 401 becomes 200. Only a fresh
        // position is divided, or a kept one would shrink on each poll.
        if (g_WindowScale >= 2) {
            x /= g_WindowScale;
            y /= g_WindowScale;
        }
    }
    in.MouseX = x;
    in.MouseY = y;
    in.MouseMoveX = x - in.PrevMouseX;
    in.MouseMoveY = y - in.PrevMouseY;
    in.PrevMouseX = x;
    in.PrevMouseY = y;
}

void ReadModifiers(Game_InputState& in, bool active) {
    PollMemory& memory = g_PollMemory;
    const std::uint8_t* keys = in.Keys;
    in.CtrlHeld = active && (keys[ScanLeftCtrl] || keys[ScanRightCtrl]);
    in.ShiftHeld = active && (keys[ScanLeftShift] || keys[ScanRightShift]);
    // PrintScreen, Scroll Lock and Pause act as one key here.
    in.PrintHeld = active && (keys[ScanPrintScreen] || keys[ScanScrollLock] || keys[ScanPause]);
    in.AltHeld = active && (keys[ScanLeftAlt] || keys[ScanRightAlt]);
    in.CtrlPressed = Edge(in.CtrlHeld, memory.Ctrl);
    in.ShiftPressed = Edge(in.ShiftHeld, memory.Shift);
    in.PrintPressed = Edge(in.PrintHeld, memory.Print);
    memory.Ctrl = in.CtrlHeld;
    memory.Shift = in.ShiftHeld;
    memory.Print = in.PrintHeld;

    // No test for an active window is needed: PollInput leaves real keys out of Keys while it is
    // inactive, so only a simulated Enter gets through then.
    in.EnterHeld = keys[ScanEnter] ? 1 : 0;
    in.EnterPressed = Edge(in.EnterHeld, memory.Enter);
    memory.Enter = in.EnterHeld;
    // The Windows keys are read from the unfiltered table, so they register with an inactive
    // window and when keys are disabled.
    in.WinKeyHeld = (in.RawKeys[ScanLeftWindows] || in.RawKeys[ScanRightWindows]) ? 1 : 0;
    in.WinKeyPressed = Edge(in.WinKeyHeld, memory.WinKey);
    memory.WinKey = in.WinKeyHeld;
}

void ReadLiveButtons(Game_InputState& in, bool active) {
    PollMemory& memory = g_PollMemory;
    const Game_SystemState& config = g_SystemState;
    const std::uint8_t* keys = in.Keys;
    // The configured value is a bit mask; one matching button is enough.
    auto pad = [&](int slot) {
        return (in.PadMask & static_cast<std::uint32_t>(config.InputButtons[slot])) != 0;
    };
    auto key = [&](int slot) { return CodeDown(keys, config.InputKeys[slot]); };

    // The configured pad button and key work beside fixed keys, so decide stays reachable whatever
    // the configuration says. A simulated press ignores the enable flag.
    in.LiveDecide =
        in.SimDecide || (in.DecideEnabled && (pad(KeySlotDecide) || key(KeySlotDecide) || keys[ScanEnter] ||
                                              keys[ScanSpace] || keys[ScanNumEnter]));
    in.LiveCancel =
        in.SimCancel || (in.CancelEnabled && (pad(KeySlotCancel) || key(KeySlotCancel) || keys[ScanNum0] ||
                                              keys[ScanInsert] || keys[ScanEscape] || keys[ScanBackspace]));
    in.LiveSub = in.SimSub || (in.SubEnabled && (pad(KeySlotSub) || keys[ScanLeftShift] ||
                                                 keys[ScanRightShift] || key(KeySlotSub)));
    in.LiveTrigger = active && (in.PadMask & PadLeftTriggerBit) != 0;
    in.EscapeHeld = keys[ScanEscape] ? 1 : 0;
    in.EscapePressed = Edge(in.EscapeHeld, memory.Escape);
    memory.Escape = in.EscapeHeld;
}

// During playback the live buttons serve the fast-forward and stop keys only: straight from
// the devices, without enables or simulated presses.
void ReadPlaybackLiveButtons(Game_InputState& in, bool active) {
    const Game_SystemState& config = g_SystemState;
    // An all-up key table for an inactive window, so the tests below need no separate case.
    static const std::uint8_t noKeys[256] = {};
    const std::uint8_t* keys = active ? in.RawKeys : noKeys;
    auto pad = [&](int slot) {
        return (in.PadMask & static_cast<std::uint32_t>(config.InputButtons[slot])) != 0;
    };
    auto key = [&](int slot) { return CodeDown(keys, config.InputKeys[slot]); };
    in.LiveDecide = pad(KeySlotDecide) || key(KeySlotDecide) || keys[ScanEnter] || keys[ScanSpace];
    in.LiveCancel = pad(KeySlotCancel) || key(KeySlotCancel) || keys[ScanNum0] || keys[ScanInsert] ||
                    keys[ScanCancelExtra] || keys[ScanEscape] || keys[ScanBackspace];
    in.LiveSub = pad(KeySlotSub) || keys[ScanLeftShift] || keys[ScanRightShift] || key(KeySlotSub);
    in.LiveTrigger = 0;
}

// Decides which held direction counts when several are down. It needs the previous held flags and
// Direction8 still in g_PollMemory, so it must run before UpdateRepeat and before PollInput stores
// the new flags.
void UpdateChoices(Game_InputState& in) {
    const PollMemory& memory = g_PollMemory;
    // Opposite pairs: the later pressed wins; releasing it hands over to the other one.
    auto pair = [](std::uint8_t held1, std::uint8_t before1, std::uint8_t held2, std::uint8_t before2,
                   std::uint8_t& active1, std::uint8_t& active2) {
        // Holding up and then pressing down makes down active; letting go of down makes up active
        // again, because up is still held.
        if (held1 && !before1) {
            active1 = 1;
            active2 = 0;
        } else if (!held1) {
            active1 = 0;
            if (held2) active2 = 1;
        }
        // Tested second, so if both are newly pressed in the same poll, the second of the pair
        // (down or right) wins.
        if (held2 && !before2) {
            active2 = 1;
            active1 = 0;
        } else if (!held2) {
            active2 = 0;
            if (held1) active1 = 1;
        }
    };
    pair(in.Up, memory.Up, in.Down, memory.Down, in.VerticalUpActive, in.VerticalDownActive);
    pair(in.Left, memory.Left, in.Right, memory.Right, in.HorizontalLeftActive, in.HorizontalRightActive);

    // On the numeric pad the diagonals lie one beside up and down: 8 - 1 = 7 is up-left and 2 + 1
    // = 3 is down-right.
    const int horizontalOffset = in.HorizontalLeftActive ? -1 : in.HorizontalRightActive ? 1 : 0;
    if (in.VerticalUpActive)
        in.Direction8 = 8 + horizontalOffset;
    else if (in.VerticalDownActive)
        in.Direction8 = 2 + horizontalOffset;
    else
        in.Direction8 = in.HorizontalLeftActive ? DirLeft : in.HorizontalRightActive ? DirRight : 0;
    in.Vertical = in.VerticalUpActive ? DirUp : in.VerticalDownActive ? DirDown : 0;
    in.Horizontal = in.HorizontalLeftActive ? DirLeft : in.HorizontalRightActive ? DirRight : 0;

    // Four-way: up, down, left, right; each with the order in which a released one hands over.
    struct Way {
        std::uint8_t held, before;
        // Points at the flag in the input record, so a change made for one direction is seen at
        // once while the others are handled.
        std::uint8_t* active;
        int code;
        // Indices into ways, tried in this order; they depend on the order of the entries below.
        std::array<int, 3> handOver;
    };
    std::array<Way, 4> ways = {{{in.Up, memory.Up, &in.FourWayUp, DirUp, {1, 2, 3}},
                                {in.Down, memory.Down, &in.FourWayDown, DirDown, {0, 2, 3}},
                                {in.Left, memory.Left, &in.FourWayLeft, DirLeft, {3, 0, 1}},
                                {in.Right, memory.Right, &in.FourWayRight, DirRight, {2, 0, 1}}}};
    for (Way& way : ways) {
        // A new press clears the other flags before setting its own, so the latest press wins. Of
        // several in one poll the last in table order wins: up and right together give right.
        if (way.held && !way.before) {
            for (Way& other : ways) *other.active = 0;
            *way.active = 1;
        } else if (!way.held) {
            *way.active = 0;
            const bool anyActive =
                std::any_of(ways.begin(), ways.end(), [](const Way& w) { return *w.active; });
            if (!anyActive) {
                // With right held and up pressed later, releasing up leaves nothing active; down
                // and left are not held, so right takes over again.
                for (int next : way.handOver) {
                    if (ways[next].held) {
                        *ways[next].active = 1;
                        break;
                    }
                }
            }
        }
    }
    in.Direction4 = 0;
    for (const Way& way : ways)
        if (*way.active) in.Direction4 = way.code;

    in.UpPressed = Edge(in.Up, memory.Up);
    in.DownPressed = Edge(in.Down, memory.Down);
    in.LeftPressed = Edge(in.Left, memory.Left);
    in.RightPressed = Edge(in.Right, memory.Right);
    // The later tests overwrite the earlier ones, so right has priority over left, left over down
    // and down over up when several are pressed in one poll.
    in.DirectionPressed = 0;
    if (in.UpPressed) in.DirectionPressed = DirUp;
    if (in.DownPressed) in.DirectionPressed = DirDown;
    if (in.LeftPressed) in.DirectionPressed = DirLeft;
    if (in.RightPressed) in.DirectionPressed = DirRight;
    // Set only if the direction in force was itself pressed in this poll; one that takes over
    // because its opposite was released is not a press.
    in.VerticalPressed = (in.Vertical == DirUp && in.UpPressed)       ? DirUp
                         : (in.Vertical == DirDown && in.DownPressed) ? DirDown
                                                                      : 0;
    in.HorizontalPressed = (in.Horizontal == DirLeft && in.LeftPressed)     ? DirLeft
                           : (in.Horizontal == DirRight && in.RightPressed) ? DirRight
                                                                            : 0;
    // Gives the new direction on the poll of a change. Letting go of everything gives 0, the same
    // as no change.
    in.Direction8Changed = in.Direction8 != memory.Direction8 ? in.Direction8 : 0;
}

// The string input's end requests of this poll (before the simulated presses are cleared).
void ReadStringInputRequests(Game_InputState& in) {
    PollMemory& memory = g_PollMemory;
    const Game_SystemState& config = g_SystemState;
    // New only if none of the slot's buttons was down in the previous poll.
    auto padPressed = [&](int slot) {
        const auto bit = static_cast<std::uint32_t>(config.InputButtons[slot]);
        return (in.PadMask & bit) != 0 && (memory.PadMask & bit) == 0;
    };
    const bool open = g_StringInputActive != 0;
    in.StringInputCancelRequest = open && (in.SimCancel || padPressed(KeySlotCancel)) ? 1 : 0;
    in.StringInputFinishRequest = open && (in.SimDecide || padPressed(KeySlotDecide)) ? 1 : 0;
    // Stored even while no string input is open, so a button already held when it opens does not
    // finish or cancel it at once.
    memory.PadMask = in.PadMask;
}

void UpdateRepeat(Game_InputState& in) {
    PollMemory& memory = g_PollMemory;
    // The waits are divided by the ticks of a frame to count polls: a wait of 20 at 2 ticks is 10
    // polls. The lower limit of 1 prevents a division by zero.
    const int step = std::max(1, g_FrameTicks);
    const int firstWait = std::max(1, g_SystemState.KeyRepeatFirstWait / step);
    const int nextWait = std::max(1, g_SystemState.KeyRepeatNextWait / step);

    const bool anyHeld = in.Up || in.Down || in.Left || in.Right;
    if (in.Direction8 != memory.Direction8 || !anyHeld)
        memory.DirectionHold = 0;
    else
        ++memory.DirectionHold;

    // The repeat values start with the press itself and are replaced by the held direction when a
    // repeat is due, so callers get the first press and the repeats from one field.
    in.Direction4Repeat = in.DirectionPressed;
    in.Direction8Repeat = in.Direction8Changed;
    in.VerticalRepeat = in.VerticalPressed;
    in.HorizontalRepeat = in.HorizontalPressed;
    if (RepeatFires(memory.DirectionHold, firstWait, nextWait)) {
        in.Direction4Repeat = in.Direction4;
        in.Direction8Repeat = in.Direction8;
        in.VerticalRepeat = in.Vertical;
        in.HorizontalRepeat = in.Horizontal;
    }
    // The hold counts are 1 on the poll of the press, while DirectionHold is 0 there.
    in.DecideRepeatPulse = RepeatFires(in.DecideHoldFrames, firstWait, nextWait) ? 1 : 0;
    in.CancelRepeatPulse = RepeatFires(in.CancelHoldFrames, firstWait, nextWait) ? 1 : 0;
    memory.Direction8 = in.Direction8;
}

void ReadFunctionKeys(Game_InputState& in, bool active) {
    PollMemory& memory = g_PollMemory;
    std::array<std::uint8_t, FunctionKeyCount> held{};
    // The test for exactly 1 relies on PollInput having reduced the key table to 0 and 1. With an
    // inactive window all stay up.
    if (active)
        for (int i = 0; i < FunctionKeyCount; ++i) held[i] = in.Keys[FunctionKeyScans[i]] == 1 ? 1 : 0;
    std::array<std::uint8_t*, FunctionKeyCount> heldFields = {
        &in.F2Held, &in.F3Held, &in.F4Held,  &in.F5Held,  &in.F6Held, &in.F7Held,
        &in.F9Held, &in.F8Held, &in.F10Held, &in.F11Held, &in.F12Held};
    std::array<std::uint8_t*, FunctionKeyCount> pressedFields = {
        &in.F2Pressed, &in.F3Pressed, &in.F4Pressed,  &in.F5Pressed,  &in.F6Pressed, &in.F7Pressed,
        &in.F9Pressed, &in.F8Pressed, &in.F10Pressed, &in.F11Pressed, &in.F12Pressed};
    for (int i = 0; i < FunctionKeyCount; ++i) {
        *heldFields[i] = held[i];
        *pressedFields[i] = Edge(held[i], memory.Function[i]);
    }
    // Also set when the window becomes inactive while F10 is down, since the key then counts as
    // up.
    in.F10Released = Edge(memory.Function[KeyF10], held[KeyF10]);
    memory.Function = held;
}

} // namespace

// PollInput calls this at its end, so a simulated press lasts for one poll. Positions and wheel
// get a marker instead of 0, because 0 is a valid value for them.
void ClearSimulatedInput() {
    Game_InputState& in = g_InputState;
    in.SimDecide = in.SimCancel = in.SimSub = 0;
    in.SimUp = in.SimDown = in.SimLeft = in.SimRight = 0;
    std::memset(in.SimKeys, 0, sizeof in.SimKeys);
    in.SimMouseLeft = in.SimMouseMiddle = in.SimMouseRight = 0;
    in.SimWheelGiven = 0;
    in.SimMouseX = in.SimMouseY = in.SimWheel = SimulatedNotGiven;
    in.SimPending = 0;
}

// Drops the presses and pulses of this poll but keeps held states, hold counts and g_PollMemory,
// so a key that stays down does not count as pressed again.
void ConsumeInputEdges() {
    Game_InputState& in = g_InputState;
    in.CtrlPressed = in.ShiftPressed = 0;
    in.UpPressed = in.DownPressed = in.LeftPressed = in.RightPressed = 0;
    in.MouseLeftPressed = in.MouseRightPressed = in.MouseMiddlePressed = 0;
    in.DirectionPressed = in.Direction4Repeat = in.Direction8Changed = in.Direction8Repeat = 0;
    in.Wheel = 0;
    in.VerticalPressed = in.VerticalRepeat = in.HorizontalPressed = in.HorizontalRepeat = 0;
    in.DecidePressed = in.CancelPressed = in.SubPressed = in.TriggerPressed = 0;
    for (std::uint8_t* pressed :
         {&in.F2Pressed, &in.F3Pressed, &in.F4Pressed, &in.F5Pressed, &in.F6Pressed, &in.F7Pressed,
          &in.F8Pressed, &in.F9Pressed, &in.F10Pressed, &in.F10Released, &in.F11Pressed, &in.F12Pressed})
        *pressed = 0;
    in.PrintPressed = in.EnterPressed = in.EscapePressed = in.WinKeyPressed = 0;
    in.DecideRepeatPulse = in.CancelRepeatPulse = 0;
    in.StringInputCancelRequest = in.StringInputFinishRequest = 0;
    // Makes both key tables equal, so comparing them finds no newly pressed key.
    std::memcpy(in.PrevKeys, in.Keys, sizeof in.Keys);
}

// Clears the listed state and enables all inputs again. g_PollMemory is left alone, so a button
// held across the reset gives no new press.
void ResetInputState() {
    Game_InputState& in = g_InputState;
    in.Wheel = 0;
    in.MouseMoveX = in.MouseMoveY = 0;
    in.PrevMouseX = in.PrevMouseY = 0;
    in.DecideRepeatPulse = in.CancelRepeatPulse = 0;
    in.DecideHoldFrames = in.CancelHoldFrames = 0;
    in.VerticalUpActive = in.VerticalDownActive = 0;
    in.HorizontalLeftActive = in.HorizontalRightActive = 0;
    std::memset(in.Keys, 0, sizeof in.Keys);
    std::memset(in.PrevKeys, 0, sizeof in.PrevKeys);
    in.PrintHeld = in.PrintPressed = 0;
    in.PadMask = 0;
    ClearSimulatedInput();
    in.StringInputCancelRequest = in.StringInputFinishRequest = 0;
    std::memset(in.KeyEnabled, 1, sizeof in.KeyEnabled);
    in.DecideEnabled = in.CancelEnabled = in.SubEnabled = 1;
    in.UpEnabled = in.DownEnabled = in.LeftEnabled = in.RightEnabled = 1;
    in.MoveDecideEnabled = in.MoveCancelEnabled = in.MoveSubEnabled = 1;
    in.MoveUpEnabled = in.MoveDownEnabled = in.MoveLeftEnabled = in.MoveRightEnabled = 1;
    in.MouseEnabled = in.PadEnabled = 1;
    in.EscapeHeld = in.EscapePressed = 0;
    in.HatUsable = 1;
    // -1 stands for no direction; 0 would mean up.
    in.HatRaw = in.HatFourWay = in.HatFourWayCopy = -1;
    in.StickX = in.StickY = in.Stick2X = in.Stick2Y = in.ZAxis = 0;
    in.LeftTrigger = 0;
}

// Expects the hat to be untouched while it runs. Call it after ResetInputState, which marks the
// hat usable again.
void ProbeHatSwitch() {
    g_InputState.HatUsable = 1;
    VaVor::PumpMessages();
    Win32::DIJOYSTATE state{};
    VaVor::GetJoypadDeviceState(1, &state);
    // A pad whose hat does not rest at -1 would hold a direction for ever.
    if (state.rgdwPOV[0] != HatCentred) g_InputState.HatUsable = 0;
}

void PollInput() {
    // Once a replay has ended the record stays as it is, including simulated input not yet
    // cleared.
    if (g_ReplayPlayback && g_ReplayEnded) return;
    Game_InputState& in = g_InputState;
    PollMemory& memory = g_PollMemory;

    in.Up = in.Down = in.Left = in.Right = 0;
    in.CtrlHeld = in.ShiftHeld = 0;
    in.EscapeHeld = 0;
    const bool active = VaVor::QueryWindowActive() != 0;

    if (!memory.FirstPollDone) {
        VaVor::SetJoypadDeadZone(1, PadDeadZone);
        memory.FirstPollDone = true;
    }

    bool xinput = false;
    ReadPad(in, active, xinput);

    // The old table must be saved before Keys is cleared and refilled.
    std::memcpy(in.PrevKeys, in.Keys, sizeof in.Keys);
    std::memset(in.Keys, 0, sizeof in.Keys);
    std::memset(in.RawKeys, 0, sizeof in.RawKeys);
    VaVor::ReadAllKeyStates(in.RawKeys);
    if (active) std::memcpy(in.Keys, in.RawKeys, sizeof in.Keys);

    ReadAxesAndHat(in, active, xinput);

    // A disabled key is dropped, but a simulated one passes regardless of that and of the window
    // being active. The result is strictly 0 or 1.
    for (int k = 0; k < 256; ++k) in.Keys[k] = ((in.Keys[k] && in.KeyEnabled[k]) || in.SimKeys[k]) ? 1 : 0;
    in.EnterSimulated = in.SimKeys[ScanEnter];
    in.Direction8 = in.Direction4 = 0;

    if (!g_ReplayPlayback) {
        ReadDirections(in, active);
        ReadMouse(in, active);
        ReadModifiers(in, active);
        ReadLiveButtons(in, active);
        in.Decide = in.LiveDecide;
        in.Cancel = in.LiveCancel;
        in.Sub = in.LiveSub;
        in.Trigger = in.LiveTrigger;
        // Records the merged values, simulated presses included, so playback can feed the same
        // values into the steps below.
        RecordReplayFrame(in.Up, in.Down, in.Left, in.Right, in.Decide, in.Cancel, in.Sub, in.Trigger);
    } else {
        // In playback the mouse and modifier readers do not run; the device buttons go only into
        // the Live fields while the game's buttons come from the replay.
        ReadPlaybackLiveButtons(in, active);
        PlayReplayFrame(&in.Up, &in.Down, &in.Left, &in.Right, &in.Decide, &in.Cancel, &in.Sub, &in.Trigger);
    }

    in.DecidePressed = Edge(in.Decide, memory.Decide);
    in.CancelPressed = Edge(in.Cancel, memory.Cancel);
    in.SubPressed = Edge(in.Sub, memory.Sub);
    in.TriggerPressed = Edge(in.Trigger, memory.Trigger);
    memory.Decide = in.Decide;
    memory.Cancel = in.Cancel;
    memory.Sub = in.Sub;
    memory.Trigger = in.Trigger;
    // Counts the polls of the current hold and returns to 0 on release.
    in.DecideHoldFrames = in.Decide ? in.DecideHoldFrames + 1 : 0;
    in.CancelHoldFrames = in.Cancel ? in.CancelHoldFrames + 1 : 0;

    // UpdateRepeat uses the directions and presses that UpdateChoices has just worked out.
    UpdateChoices(in);
    UpdateRepeat(in);
    memory.Up = in.Up;
    memory.Down = in.Down;
    memory.Left = in.Left;
    memory.Right = in.Right;

    ReadFunctionKeys(in, active);
    // Has to precede the clearing below, because it reads SimCancel and SimDecide.
    ReadStringInputRequests(in);
    ClearSimulatedInput();
    // The older value is taken first, or both would hold the current state.
    memory.ActiveBeforeLast = memory.ActiveLast;
    memory.ActiveLast = active;
}

void SetDebugTextFont() {
    // The face name goes through the translation, so the font can differ by language.
    VaVor::ChangeDefaultFontFace(TranslateUiText(u"Meiryo"), -1);
    VaVor::SetDefaultFontPixelSize(11);
    VaVor::ChangeDefaultFontStyle(2);
    VaVor::SetDefaultFontThickness(5);
}
