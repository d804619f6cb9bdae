#include "data/DataPaths.h"

std::string g_DataFolder;
std::string g_DataPath;
