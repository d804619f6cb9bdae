#pragma once

// What the interpreter's commands and system values ask of the frame, declared here beside their
// callers and defined by the frame (frame/ErrorReporter.cpp, frame/FunctionKeys.cpp,
// frame/TitleBar.cpp, frame/SceneHost.cpp).

#include <string>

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
