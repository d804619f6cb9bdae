#pragma once

// The engine's error reporter: the dark error box drawn over the game screen, the error log
// "Game_ErrorLog.txt" and the debug log with its optional debug window beside the game window.

#include "core/ErrorReports.h"
#include "interpreter/EventLocation.h"
#include "interpreter/FrameRequests.h"

#include "platform/win32/Win32.h"

#include <string>
#include <vector>

// The last reported message, its three lines joined by line feeds (the run-time state's field,
// which the system string reads).
extern std::string& g_LastErrorText;

// Appends one line (followed by CR LF) to "Game_ErrorLog.txt" in the current folder; the first
// line of a run that the file cannot take is said on the error output, with the reason, once.
void AppendErrorLogLine(const std::string& text);
// The three lines of a report and the separator line that ends it.
void AppendErrorLogEntry(const std::string& line1, const std::string& line2, const std::string& line3);
// An error that ends the program while the error box shows nothing (start-up, title processing):
// its lines, the game folder removed as in a report, go to the error log and to the log.
void RecordEndingError(const std::string& line1, const std::string& line2, const std::string& line3);
// Deletes "Game_ErrorLog.txt" (at start-up): the run's error log begins.
void DeleteErrorLog();

// Where the error box writes its text (x, y, text): lines 1 and 2 at y = 200 and 234, each cut
// at half its byte length into two lines 10 pixels apart when it is at least as wide as the
// screen in the default font (measure); line 3 at y = 260, never cut.
struct ErrorBoxText {
    int X = 0;
    int Y = 0;
    std::string Text;
};
std::vector<ErrorBoxText> LayoutErrorBoxText(const std::string& line1, const std::string& line2,
                                             const std::string& line3, int screenWidth,
                                             int (*measure)(const char* text, int length));

// False while the engine's reports do nothing (title processing, quitting, a pending reset); the
// data layer's reports reach it through their table (data/DataErrorReport.h).
bool EngineErrorReportShown();

// The debug window (test play): a dialog beside the main window whose read-only text field shows
// the end of the debug log (refreshed while the log changes, scrolled to its end), with a button
// that saves the log. Closed by its close box, by F3 and at shutdown (CloseDebugTextWindow, in
// interpreter/FrameRequests.h).
int OpenDebugTextWindow(void* instance);
void RefreshDebugTextWindow();
// The debug window's dialog, null while it is closed.
Win32::HWND DebugTextWindow();
// Writes the debug log as "DebugLog.txt" (LF line ends, backslash markers made plain), opens it with
// the desktop's handler and reports it saved, with the keyboard handed to the game window for the
// report's box; a file that cannot be written shows the writer's message only.
void SaveDebugLog();
// The text the debug window shows: the last 2,000 bytes of the debug log, markers made plain.
std::string DebugWindowText();
// The run-while-inactive value the debug window restores after saving (settings byte 19).
void SetDebugWindowRunWhileInactive(int flag);
// The debug window's save button: saves with run-while-inactive on for the duration. A press while
// its save still runs (its box waiting) does nothing.
void PressDebugWindowSaveButton();

// Test hook: the key wait of the error box ends after this many polls when non-negative; -1 waits
// for the player (or for the end of the program, which ZOLK_EXIT_AFTER_FRAMES also brings).
extern int g_ErrorBoxWaitLimit;
