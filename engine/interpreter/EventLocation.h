#pragma once

// Where the running event stands, for error reports, and the debug text commands with the
// watch lists of test play.

#include <cstdint>
#include <set>
#include <string>

class Game_EventRunner;

// Watched variable ids (absolute forms) and picture numbers.
extern std::set<std::int32_t> g_ValWatchList;
extern std::set<std::int32_t> g_PictureWatchList;

// "処理地点:【", "マップEv %d " or "コモンEv %d ", "行 %d 】", then the chain of the calling
// runners of the dispatching runner.
std::string FormatEventLocation();
// Command 106: debug text, "MessageBox:", "PictureWatch:" and "ValWatch:".
void WriteDebugText(Game_EventRunner& runner);
// Command 107: empties the debug text.
bool ClearDebugText();
// " -->[MapEv%d/ｺﾓﾝ%d/%d行]" for the runner being updated (the end of every watch line).
std::string DebugLocationSuffix();
// Appends a UTF-8 line to the debug text in the data language's code page, followed by CR LF.
void AppendDebugTextLine(const std::string& utf8Line);
// The watch line of a store into a watched id (value as text), appended to the debug text.
void AppendValWatchLine(std::int32_t id, const std::string& value);
