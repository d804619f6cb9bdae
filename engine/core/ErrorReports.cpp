/*
 * Holds the debug-log, watch-list and event-location state that reports share, and cuts the game
 * folder out of report lines.
 */
#include "core/ErrorReports.h"

std::string g_DebugLogText;
int g_DebugWindowOpen = 0;
int g_DebugWindowDirty = 0;
EventLocation g_ErrorLocation;
std::set<std::int32_t> g_ValWatchList;
std::set<std::int32_t> g_PictureWatchList;

std::string StripGameFolderAnywhere(const std::string& line, const std::string& gameFolder) {
    if (gameFolder.empty()) return line;
    const std::size_t at = line.find(gameFolder);
    if (at == std::string::npos) return line;
    // Text before the folder goes too: with folder "C:\G\", "Open C:\G\a.txt" becomes "a.txt".
    return line.substr(at + gameFolder.size());
}

std::string StripGameFolderPrefix(const std::string& line, const std::string& gameFolder) {
    if (gameFolder.empty() || line.compare(0, gameFolder.size(), gameFolder) != 0) return line;
    return line.substr(gameFolder.size());
}
