#pragma once

// Where the game's data files are read from; set once at start-up.
//   g_DataFolder: the data folder relative to the game folder, with its trailing separator ("Data/");
//   g_DataPath:   the game folder followed by the data folder.

#include <string>

extern std::string g_DataFolder;
extern std::string g_DataPath;
