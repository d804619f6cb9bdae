#pragma once

// How every layer reports: the errors of the running game, the debug log of a test play with its
// watch lists, and where the running event stands. The values live here; the reports are made by
// the layers above, behind these declarations: the frame's error reporter (error box, error log,
// debug window) defines ReportEngineError (frame/ErrorReporter.cpp); the interpreter, which knows the
// runners, defines the location texts (interpreter/EventLocation.cpp). Lines are added to the debug log in
// the data language's code page by AppendDebugTextLine (data/TextEncoding.h).

#include <cstdint>
#include <set>
#include <string>

// Reports an error of the running game (three UTF-8 lines): error log, error box, debug log,
// then waits until the player confirms or the program ends. Does nothing during title
// processing, while quitting or while a reset is pending. With flushFlag set, deferred save
// writes go to disk first.
void ReportEngineError(int flushFlag, const std::string& line1, const std::string& line2,
                       const std::string& line3);

// The game folder removed from the lines of a report, so that a report names a file as the game
// names it: from line 1 everything up to and including its first occurrence; from lines 2 and 3
// only a leading occurrence.
std::string StripGameFolderAnywhere(const std::string& line, const std::string& gameFolder);
std::string StripGameFolderPrefix(const std::string& line, const std::string& gameFolder);

// The files of the reports, in the game folder: the error log and the debug log the debug window
// saves.
inline constexpr char ErrorLogFileName[] = "Game_ErrorLog.txt";
inline constexpr char DebugLogFileName[] = "DebugLog.txt";

// The debug log: bytes in the code page of the game's data language, lines ending in CR LF.
extern std::string g_DebugLogText;
// 1 while the debug window is open; dirty: the debug log changed since the last refresh.
extern int g_DebugWindowOpen;
extern int g_DebugWindowDirty;

// Where the runner being updated stands (for reports made outside a dispatch).
struct EventLocation {
    std::int32_t MapEventId = -1;
    std::int32_t CommonEventId = -1;
    std::int32_t Line = 0;
};
extern EventLocation g_ErrorLocation;

// "処理地点:【", "マップEv %d " or "コモンEv %d ", "行 %d 】", then the chain of the calling
// runners of the dispatching runner.
std::string FormatEventLocation();
// " -->[MapEv%d/ｺﾓﾝ%d/%d行]" for the runner being updated (the end of every watch line).
std::string DebugLocationSuffix();

// Watched variable ids (absolute forms) and picture numbers.
extern std::set<std::int32_t> g_ValWatchList;
extern std::set<std::int32_t> g_PictureWatchList;
