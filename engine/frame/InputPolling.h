#pragma once

// The engine's input of one frame: PollInput reads the media library's keyboard,
// mouse and pad 1 once per frame into g_InputState, turns raw keys into the four
// directions and the three configurable buttons (decide, cancel, sub), computes
// just-pressed edges and key repeat, applies the interpreter's input enables and
// one-frame simulated presses, and records or plays back the replayable inputs.
// The three buttons follow the key configuration that the system state holds
// (world/KeyConfiguration.h). Main thread only.

#include "core/InputState.h"

#include <cstdint>

// Puts the record at rest: counters, choices and keys cleared, simulated inputs cleared,
// every enable on, the hat unknown.
void ResetInputState();
// Hat usable := 1, one message pump, then 0 when pad 1's first hat does not rest at -1.
void ProbeHatSwitch();
// Fills g_InputState for this frame.
void PollInput();
// Clears the one-frame simulated inputs.
void ClearSimulatedInput();
// Takes the just-pressed edges of the last poll (keys, buttons, directions, repeats, the wheel): the
// rest of the frame sees the keys held now as held since before. A box that a key closed uses this,
// so that the same press does not also reach what waits behind the box.
void ConsumeInputEdges();

// The default font of the engine's debug texts.
void SetDebugTextFont();
