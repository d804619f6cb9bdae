#pragma once

// The player's life from its entry to its exit: the command line, the start-up sequence
// (data folder, archives, basic settings, settings file, screen, the media library, fonts,
// preload, databases, scene host), title processing and the main loop, and the orderly end.

#include "core/ProgramEnd.h"
#include "core/RunValues.h"

#include "platform/win32/Win32.h"
#include "platform/win32/Win32Window.h"

#include <cstdint>
#include <string>
#include <vector>

// The most words of the command line that are examined, and the longest word kept.
inline constexpr int kCommandLineWordLimit = 40;
inline constexpr int kCommandLineWordBytes = 255;

// What the command line asks for.
struct PlayerCommandLine {
    int TestPlay = 0;
    bool DataFolderGiven = false;
    std::string DataFolder; // the word after "-f" followed by "/"
    bool DebugWindow = false;
};

// Splits the command line at white space into at most 40 words of at most 255 bytes.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
// Reads "Test_Of_Main", "-f" FOLDER and "Use_Debug_Window" from the words; the scan stops at
// the first empty word. The folder is taken whole, however long its word.
PlayerCommandLine ParseCommandLine(const std::string& commandLine);

class BasicGameInfo;

// The screen geometry derived from the basic settings and the desktop's colour depth.
struct ScreenGeometry {
    int ColourBits = 32;
    int ChipSize = 32;
    int WindowScale = 1;
    int Width = 0;
    int Height = 0;
};
ScreenGeometry DeriveScreenGeometry(const BasicGameInfo& info, int desktopColourDepth);

// Frames per engine tick from the frame-rate byte: 60 / rate, a rate below 1 counting as 1.
int DeriveFrameTicks(int frameRate);

// The program's entry: StartUpAndRun, then ShutdownEngine. Does not return.
[[noreturn]] int PlayerEntry(Win32::HINSTANCE instance, Win32::HINSTANCE previousInstance,
                             const char* commandLine, int showFlag);

// The start-up sequence, title processing and the main loop. -1 after a start-up failure it
// has reported (g_ShutdownExitCode becomes 1); 0 when the main loop ended without a
// window-close request (a close request ends through ShutdownEngine here).
int StartUpAndRun(Win32::HINSTANCE instance, const char* commandLine);

// The orderly end: tears down a scene host still built, releases the media resources, writes
// "Game.ini", ends the media library and exits the process with g_ShutdownExitCode (LeaveProcess).
// Safe when the library never started. It runs once: entered again while it runs, or from
// another thread, it leaves the process at once (see EndProgram, core/ProgramEnd.h).
[[noreturn]] void ShutdownEngine();
