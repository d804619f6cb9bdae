#pragma once

// The run-wide values: set once by start-up (the command line, the basic settings, the screen)
// and read by every layer of the engine.

#include "platform/win32/Win32.h"
#include "platform/win32/Win32Window.h"

#include <string>
#include <vector>

extern int g_TestPlay;                 // 1 in a test play started by the editor ("Test_Of_Main")
extern std::string g_GameFolder;       // the program's folder with a trailing separator
extern std::string g_ArchiveExtension; // the data archive extension, ".zolk" built in
extern int g_ChipSize;
extern int g_ScreenWidth;
extern int g_ScreenHeight;
extern int g_WindowScale;
extern int g_FrameTicks;
extern int g_MidiAvailable;
extern Win32::HWND g_MainWindow;
extern std::vector<std::u16string> g_PrivateFontFiles; // fonts added for the run, relative to the game folder
extern std::vector<std::string> g_PreloadedArchives;
// The key files the data archives were opened with (their paths; the start cannot go on without them).
extern std::vector<std::string> g_ArchiveKeyFiles;
extern std::string g_StartupClipboardText;
extern std::string g_CommandLineText;   // the command line the program received, kept from start-up
extern Win32::RECT g_LaunchMonitorRect; // monitor under the cursor at start-up (no display configured)

// What the window caption shows: -10 the plain title once (then 0), 0 the plain title, 1 or -11
// the frame-rate title.
extern int g_TitleInfoMode;
