#pragma once

// Where the game's data files are read from; set once at start-up.
//   g_DataFolder: the data folder relative to the game folder, with its trailing separator ("Data/"),
//                 or an absolute folder named on the command line ("-f /games/Data");
//   g_DataPath:   the game folder followed by the data folder (the data folder alone when absolute).

#include <string>
#include <string_view>

extern std::string g_DataFolder;
extern std::string g_DataPath;

// Whether path begins at the root of the file system.
bool IsAbsolutePath(const std::string& path);
// A path of the game's data given relative to the game folder: gameFolder followed by path, or
// path itself when it is absolute.
std::string JoinGameFolder(const std::string& gameFolder, const std::string& path);

// The data folder's download work folder: what a download puts there is merged into the data
// folder at the next start.
inline constexpr std::string_view DownloadWorkFolderName = "_NetDownloadData";
