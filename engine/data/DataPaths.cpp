/*
 * Keeps the data folder strings and joins paths without adding a separator, which gameFolder must
 * therefore bring.
 */
#include "data/DataPaths.h"

std::string g_DataFolder;
std::string g_DataPath;

bool IsAbsolutePath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

std::string JoinGameFolder(const std::string& gameFolder, const std::string& path) {
    return IsAbsolutePath(path) ? path : gameFolder + path;
}
