#pragma once

// The player's own settings file "Game.ini" in the program's folder: read once at start-up,
// written at start-up and at shutdown.

#include <cstdint>
#include <string>

struct GameIniSettings {
    std::int32_t Start = 0;          // 1 while a start is in progress
    std::int32_t SoftModeFlag = 0;   // 1: software rendering
    std::int32_t WindowModeFlag = 1; // 1 window, 0 full screen
    std::int32_t SEandBGM = 3;       // 0 none, 1 sound effects, 2 music, 3 both
    std::int32_t FrameSkip = 0;      // draw-speed mode 0, 1, 2
    std::string Proxy;
    std::string ProxyPort;
    std::int32_t ScreenShotFlag = 1;
    std::int32_t F12_Reset = 1;
    std::int32_t Display_Number = 0; // 0: display under the cursor; n: display n - 1
    std::int32_t Old_DirectX_Use = 0;
    std::int32_t ClipBoard_Use = 1;
    std::int32_t MainText_to_ClipBoard = 0;
    std::int32_t SelectedText_to_ClipBoard_F2 = 0;
};

extern GameIniSettings g_GameIniSettings;

// A larger file is not read (it is no settings file the player or the user wrote): the defaults
// apply, and the file is left as it is.
inline constexpr std::int64_t GameIniSizeLimit = 16 * 1024 * 1024;

// The settings file's path: the program's folder + "Game.ini".
std::string GetGameIniPath();

// Parses the text of a settings file into settings (absent keys keep the defaults of a fresh
// GameIniSettings).
GameIniSettings ParseGameIniText(std::string text);

// The text WriteGameIni writes (with LF line ends; the file gets CR LF).
std::string FormatGameIniText(const GameIniSettings& settings, std::int32_t startValue,
                              std::int32_t frameSkip);

// Reads "Game.ini" into g_GameIniSettings and the five out values; a missing file, or one that
// cannot be read, gives the defaults. It is read in its own place only: a symbolic link there,
// wherever it leads, is no settings file (it is not read: the defaults, no setting taken from what it
// leads to, and WriteGameIni puts the file in its place), and a data archive that stands for the
// program's folder holds none. Every value is kept at its whole length. Returns 1.
int ReadGameIni(std::int32_t* start, std::int32_t* softModeFlag, std::int32_t* windowModeFlag,
                std::int32_t* seAndBgm, std::int32_t* frameSkip);

// Writes the whole file from g_GameIniSettings with the given "Start=" and "FrameSkip=" values;
// false when it cannot be created, or when it would be longer than the size limit (the next start
// would not read it; the file stays as it is). The message box that says so comes once after each
// ReadGameIni (once a run). Only settings read from the file are written over it: while
// ReadGameIni has not read it (a start that failed before the read, a file that could not be
// read), a file that is there stays as it is (true). Written in its own place only, as every write of
// the player's own (WritePlayersOwn): never through a link there.
bool WriteGameIni(std::int32_t startValue, std::int32_t frameSkip);
