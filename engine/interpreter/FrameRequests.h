#pragma once

// What the interpreter's commands and system values ask of the frame, declared here beside their
// callers and defined by the frame (frame/ErrorReporter.cpp, frame/FunctionKeys.cpp,
// frame/TitleBar.cpp, frame/SceneHost.cpp, frame/InputPolling.cpp).

#include <string>

class Game_SystemState;

// Closes the debug window of a test play (see frame/ErrorReporter.h).
void CloseDebugTextWindow();
// The frame drawn last (the current draw target) as a PNG file of the game screen's size,
// compression level 6; the result of the save (-1 on failure).
int SaveScreenshotPng(const std::string& path);
// Marks the title bar for a rewrite at the next drawn frame, in the mode it shows.
void MarkTitleBarForRefresh();
// The graphics restore of the scene host (RestoreEngineGraphics), discarding the current images
// first.
void ReloadEngineGraphics();

// ---- Keys (input polling) ----

// Key query of the key-input commands: code 100..355 tests that key; any other code finds the
// first key down (see the .cpp for the remember and suppress rules). 100 + scan code, or 0.
int QueryKeyboardCode(int remember, int suppress, int* last, int code);
// Pad button query: code 301..315 tests that button; any other code finds the first pressed.
int QueryPadButtonCode(int remember, int suppress, int* last, int code);

// Key configuration of slot 0 decide, 1 cancel, 2 sub; keyboard 1 for the keyboard code,
// 0 for the pad button. A null state means g_SystemState. Assigning a code that another
// slot holds swaps the two. An out-of-range code changes nothing (reported in test play).
void SetKeyConfig(int code, int slot, int keyboard, Game_SystemState* state = nullptr);
// The stored keyboard code, or the pad button as 301..315 (0 for any other bit or slot).
int GetKeyConfig(int slot, int keyboard, const Game_SystemState* state = nullptr);
// Display name of the configured key or button of g_SystemState.
std::string GetKeyConfigName(int slot, int keyboard);
