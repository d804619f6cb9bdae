#include "core/ErrorReports.h"

std::string g_DebugLogText;
int g_DebugWindowOpen = 0;
int g_DebugWindowDirty = 0;
EventLocation g_ErrorLocation;
std::set<std::int32_t> g_ValWatchList;
std::set<std::int32_t> g_PictureWatchList;
