// The test-play data reload: the editor's changes to common events, databases and tilesets are read
// into the running game; the runners start afresh on them and the current map's events are
// rebuilt, while variables, pictures, the player's place and the view stay.

#include "data/CommonEventData.h"
#include "data/DatabaseFiles.h"
#include "data/GameDatabase.h"
#include "interpreter/InterpreterServices.h"
#include "interpreter/ParallelCommonEvents.h"
#include "presentation/SoundManager.h"
#include "world/MapState.h"
#include "world/RuntimeState.h"
#include "world/VariableStore.h"

void ReloadGameDataForTest() {
    const std::int32_t cameraX = g_CurrentMap.ScrollX;
    const std::int32_t cameraY = g_CurrentMap.ScrollY;

    ClearInsertedCommonFiles();
    g_CommonEventNameIndex.clear();
    g_CommonEvents.clear();
    EnsureCommonEventSlot(g_CommonEvents);
    LoadCommonEventFile("BasicData/CommonEvent.dat");
    RebuildCommonEventNameIndex();

    g_RuntimeState.PanoramaReload = 1;
    LoadAllDatabases(true);
    BuildDbNameIndexes();
    OptimizeCommonEvents(g_VariableStore);

    LoadTilesetFile(g_CurrentMap.Tilesets);
    g_SoundManager.ResetTables();

    g_CurrentMap.ParallelRunners.clear();
    ResetEventRunner(g_MainEventRunner, 1);
    LinkDatabases();

    g_CurrentMap.LoadMap(g_CurrentMap.MapNumber);
    PlayMapSounds();

    g_CurrentMap.ScrollX = cameraX;
    g_CurrentMap.ScrollY = cameraY;
}
