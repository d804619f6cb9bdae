/*
 * Gives the run-wide values their defaults until start-up sets them; the 640 by 480 screen fits 20
 * by 15 chips of size 32.
 */
#include "core/RunValues.h"

int g_TestPlay = 0;
std::string g_GameFolder;
std::string g_ArchiveExtension = ".zolk";
int g_ChipSize = 32;
int g_ScreenWidth = 640;
int g_ScreenHeight = 480;
int g_WindowScale = 1;
int g_FrameTicks = 1;
int g_MidiAvailable = 0;
Win32::HWND g_MainWindow = nullptr;
std::vector<std::u16string> g_PrivateFontFiles;
std::vector<std::string> g_PreloadedArchives;
std::vector<std::string> g_ArchiveKeyFiles;
std::string g_StartupClipboardText;
std::string g_CommandLineText;
Win32::RECT g_LaunchMonitorRect = {0, 0, 0, 0};
int g_TitleInfoMode = 0;
