// The test input script: key, mouse and pad events by frame number, read from
// the file named by ZOLK_INPUT_SCRIPT and fed in where the input devices are
// read (InputDevices.cpp). A test hook, not a game feature: without the
// variable nothing here changes any input.
//
// Format: one event per line, "FRAME WHAT ARGUMENTS"; '#' starts a comment and
// blank lines are skipped. FRAME is the game frame on which the event takes
// effect: frame 0 is the state from the start and the first game frame, and
// each later game frame advances one (the engine's frame loop, and a modal wait
// such as the error box once per poll, start a frame through the library's
// CountExitHookFrame; message-pump passes do not count, so paced and unpaced
// runs see an event on the same frame). Events:
//   FRAME key NAME down|up          NAME: SDL's key name ("Z", "Return", "Left",
//                                   "Keypad 2", "Space") or a key code 0xNN
//   FRAME mouse BUTTON down|up      BUTTON: left right middle x1 x2
//   FRAME wheel N                   N wheel notches, positive away from the user
//                                   (-273..273, what one wheel message carries)
//   FRAME move X Y                  the cursor to desktop position X, Y
//                                   (-32768..32767)
//   FRAME pad N button NAME down|up N = 1..4 (XInput user index N - 1); NAME:
//                                   a b x y lb rb back start ls rs up down left right
//   FRAME pad N axis NAME VALUE     NAME: lx ly rx ry (-32768..32767, up positive)
//                                   or lt rt (0..255)
//   FRAME pad N connect|disconnect  a pad named in the script is connected from
//                                   frame 0 unless its first event is a connect;
//                                   one that comes or goes after frame 0 brings
//                                   the windows the device change a real pad's does
// A line that does not parse is reported on standard error and skipped. Key,
// button (left, right, middle) and wheel events are also posted to the active
// window as the messages the real ones would bring.
#pragma once

#include "platform/win32/Win32.h"

#include <cstdint>

namespace Win32 {

struct XINPUT_GAMEPAD;

// Reads the script again from ZOLK_INPUT_SCRIPT (no script when unset) and
// starts over at frame 0. Done once on first use; tests call it after setting
// the variable. Returns the number of events read, or -1 when the file cannot be read.
int ReloadInputScript();
// Advances one frame and applies its events.
void AdvanceInputFrame();
// A game frame starts: the first one after the script was read is frame 0, each
// later one advances the script by one frame.
void StartInputScriptFrame();
// The current frame number (0 before the first update).
int QueryInputFrame();
// Whether the current frame is one that the environment variable lists as "N,M,..." (the test
// hooks that act at chosen frames count frames here; a frame starts at each CountExitHookFrame).
bool InputFrameListed(const char* variable);
// The number of events the script has still to apply (0 without a script).
int QueryInputScriptEventsLeft();

// ---- What the device stand-ins read ----
// 1 while the script holds the key (by its key code) down.
int ScriptKeyDown(int keyCode);
// Buttons held down: bit 0 left, 1 right, 2 middle, 3 X1, 4 X2.
int ScriptMouseButtons();
// Wheel notches turned since the last call (the call takes them).
int TakeScriptWheelNotches();
// 1 when the script connects pad userIndex + 1, with its state in *pad.
int ScriptPadState(DWORD userIndex, XINPUT_GAMEPAD* pad);
// 1 when the script names pad userIndex + 1 at all (its index is then the script's).
int ScriptOwnsPad(DWORD userIndex);

} // namespace Win32
