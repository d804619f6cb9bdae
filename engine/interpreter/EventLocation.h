#pragma once

// Where the running event stands, for error reports, and the debug text commands with the
// watch lists of test play.

#include "core/ErrorReports.h"

#include <cstdint>
#include <string>

class Game_EventRunner;

// Command 106: debug text, "MessageBox:", "PictureWatch:" and "ValWatch:".
void WriteDebugText(Game_EventRunner& runner);
// Command 107: empties the debug text.
bool ClearDebugText();
// The watch line of a store into a watched id (value as text), appended to the debug text.
void AppendValWatchLine(std::int32_t id, const std::string& value);
// The chain of running events: "Ev%d Common%d line%d" entries, innermost first joined by
// " <- \r\n", or outermost first (following the last child of each) joined by " -> \r\n".
std::string FormatRunnerChain(const Game_EventRunner* runner, int innermostFirst);
