#pragma once

// Title processing: turns whatever state the engine is in into that of a freshly started game.
// It releases the images of the previous run, reloads the basic settings, the common events
// and the databases, replaces every game-state record with a fresh one and places the player
// on the start map. Start-up runs it once (the first pass); the main loop runs it again on
// every soft reset.

#include "core/RunValues.h"
#include "data/CommonEventData.h"
#include "data/GameDatabase.h"

struct Game_SceneHost;

// True only during the pass that follows start-up.
extern bool g_TitleFirstPass;
// True when start-up has just loaded the databases (cleared by the first pass).
extern bool g_DatabasesLoadedAtStartup;

// Runs title processing; leaves SceneIndex 1 and no map loaded, so that the first game frame
// transfers to the start map. A common-event file that cannot be read ends the program.
void RunTitleProcessing(Game_SceneHost* host);
