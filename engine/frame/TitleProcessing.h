#pragma once

// Title processing: turns whatever state the engine is in into that of a freshly started game.
// It releases the images of the previous run, reloads the basic settings, the common events
// and the databases, replaces every game-state record with a fresh one and places the player
// on the start map. Start-up runs it once (the first pass); the main loop runs it again on
// every soft reset.

#include <cstdint>
#include <map>
#include <string>

struct Game_SceneHost;

// True only during the pass that follows start-up.
extern bool g_TitleFirstPass;
// True when start-up has just loaded the databases (cleared by the first pass).
extern bool g_DatabasesLoadedAtStartup;

// Common event number by name; a later event of the same name replaces an earlier one.
extern std::map<std::string, std::int32_t> g_CommonEventNameIndex;

// What the window caption shows: -10 the plain title once (then 0), 0 the plain title, 1 or -11
// the frame-rate title.
extern int g_TitleInfoMode;

// Runs title processing; leaves SceneIndex 1 and no map loaded, so that the first game frame
// transfers to the start map. A common-event file that cannot be read ends the program.
void RunTitleProcessing(Game_SceneHost* host);

// Rebuilds g_CommonEventNameIndex from g_CommonEvents.
void RebuildCommonEventNameIndex();
// Links the three databases to each other (each keeps the system, user and changeable one).
void LinkDatabases();
