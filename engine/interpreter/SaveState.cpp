/*
 * Copies game-state snapshots and moves them through the shared g_SaveDataStream. WriteSaveState
 * and the two section readers use the same order of sections, so a change to one must be made in
 * the others. ReadSaveState picks the reader: one fills a snapshot, the other resets the running
 * game and reads into its globals. The copying members end by relinking the variable store, which
 * holds a pointer to a system state.
 */
#include "interpreter/SaveState.h"

#include "core/FrameValues.h"
#include "core/RunValues.h"
#include "data/ByteStream.h"
#include "data/CommonEventData.h"
#include "data/DatabaseFiles.h"
#include "interpreter/InterpreterServices.h"

#include "VaPendingServices.h"

#include <utility>

namespace {

// Asked after each section besides the section's own result, so a file that ends early stops the
// load before another section is parsed.
bool StreamIntact() {
    return !g_SaveDataStream.ReadPastEnd;
}

} // namespace

Game_SaveState::Game_SaveState() {
    InitReplayRecorder(ReplayRecorder);
    SystemState.SavedDataMarker = 0;
    LinkParts();
}

Game_SaveState::Game_SaveState(const Game_SaveState& other)
    : MapState(other.MapState), SystemState(other.SystemState), VariableStore(other.VariableStore),
      Player(other.Player), PictureList(other.PictureList), ChangeableDatabase(other.ChangeableDatabase),
      ReplayRecorder(other.ReplayRecorder) {
    // The store copied from other may still point at other's system state, which can change or be
    // destroyed independently.
    LinkParts();
}

Game_SaveState::Game_SaveState(Game_SaveState&& other) noexcept
    : MapState(std::move(other.MapState)), SystemState(std::move(other.SystemState)),
      VariableStore(std::move(other.VariableStore)), Player(std::move(other.Player)),
      PictureList(std::move(other.PictureList)), ChangeableDatabase(std::move(other.ChangeableDatabase)),
      ReplayRecorder(std::move(other.ReplayRecorder)) {
    LinkParts();
    // The source is relinked too, so its store does not point into this object.
    other.LinkParts();
}

Game_SaveState& Game_SaveState::operator=(const Game_SaveState& other) {
    if (this == &other) return *this;
    MapState = other.MapState;
    SystemState = other.SystemState;
    VariableStore = other.VariableStore;
    Player = other.Player;
    PictureList = other.PictureList;
    ChangeableDatabase = other.ChangeableDatabase;
    ReplayRecorder = other.ReplayRecorder;
    LinkParts();
    return *this;
}

Game_SaveState& Game_SaveState::operator=(Game_SaveState&& other) noexcept {
    // Moving the parts onto themselves could empty them.
    if (this == &other) return *this;
    MapState = std::move(other.MapState);
    SystemState = std::move(other.SystemState);
    VariableStore = std::move(other.VariableStore);
    Player = std::move(other.Player);
    PictureList = std::move(other.PictureList);
    ChangeableDatabase = std::move(other.ChangeableDatabase);
    ReplayRecorder = std::move(other.ReplayRecorder);
    LinkParts();
    other.LinkParts();
    return *this;
}

void ClearSaveState(Game_SaveState& snapshot) {
    snapshot = Game_SaveState();
}

bool WriteSaveState(Game_SaveState& snapshot) {
    SaveDataStream& stream = g_SaveDataStream;
    // The map's tiles follow the snapshot's own value 127.
    snapshot.MapState.WriteToSave(stream, snapshot.SystemState);
    snapshot.SystemState.WriteToSave(stream);
    snapshot.VariableStore.WriteVariableStore();
    snapshot.Player.WriteToSave(stream);
    WritePicturesToSave(snapshot.PictureList, stream);
    WriteChangeableDb(snapshot.ChangeableDatabase);
    WriteReplayBlock();
    // Set after the system state section has gone out, so it cannot affect this pass; a later pass
    // over the same snapshot finds 1.
    snapshot.SystemState.SavedDataMarker = 1;
    return true;
}

namespace {

// Sections 1 to 6 into the snapshot (flag 0 everywhere), section 7 into its recorder.
bool ReadSectionsIntoSnapshot(Game_SaveState& snapshot) {
    snapshot.MapState.ClearRuntime();
    snapshot.PictureList.FreeImageCache(0);
    // The first bad section ends the read and leaves a mixed snapshot: damage in the player
    // section means map, system state and variables come from the file, while database and
    // recorder keep their earlier contents.
    if (!snapshot.MapState.ReadFromSave(0) || !StreamIntact()) return false;
    if (!snapshot.SystemState.ReadFromSave() || !StreamIntact()) return false;
    if (!snapshot.VariableStore.ReadVariableStore(0) || !StreamIntact()) return false;
    snapshot.LinkParts();
    if (!snapshot.Player.ReadFromSave() || !StreamIntact()) return false;
    if (!ReadPicturesFromSave(snapshot.PictureList, 0, g_SaveDataStream) || !StreamIntact()) return false;
    if (!LoadChangeableDbFromSave(snapshot.ChangeableDatabase) || !StreamIntact()) return false;
    return ReadReplayBlock(snapshot.ReplayRecorder) && StreamIntact();
}

// What the live game is rebuilt from before the sections are read into it.
void ResetLiveGame() {
    g_SoundManager.PlayById(0, -1, 0, 0, -1);
    g_SoundManager.PlayById(1, -1, 0, 0, -1);

    // Works on the old system state, so it must precede the assignment that replaces it below.
    g_SystemState.ReleaseScreenGraphs();
    FreeAllImageGrids();
    VaVor::DeleteAllGraphs(0);
    // Must follow DeleteAllGraphs, which would otherwise take the new work screens too.
    g_RuntimeState.RecreateWorkScreens();
    g_ResetFlag = 1;
    g_CurrentMap.ClearRuntime();
    g_FontCache.SelectDefaultFonts();
    g_FontCache.Clear();
    LoadIconList();

    g_SystemState = Game_SystemState();
    g_VariableStore = Game_VariableStore();
    g_Player = Game_Player();
    g_ChangeableDatabase = Game_Database();
    g_PictureList.FreeImageCache(1);

    if (g_TestPlay) {
        // Test play picks up common events edited while the game runs.
        g_CommonEventNameIndex.clear();
        EnsureCommonEventSlot(g_CommonEvents);
        LoadCommonEventFile("BasicData/CommonEvent.dat");
        // Follows the load, so the index names the events just read.
        RebuildCommonEventNameIndex();
        OptimizeCommonEvents(g_VariableStore);
    }

    SetFrameSpeedMode(g_SystemState.FrameSkip);

    g_SoundManager.ReleaseSound(0, g_SystemState.CurrentBgmRow);
    g_SoundManager.ReleaseSound(1, g_SystemState.CurrentBgsRow);
    g_SoundManager.ClearRequestLists();
    LoadAllDatabases(false);
    BuildDbNameIndexes();
}

// The old game is gone once ResetLiveGame has run; a false result cannot restore it.
bool ReadSectionsIntoLiveGame() {
    ResetLiveGame();
    bool intact = g_CurrentMap.ReadFromSave(1) && StreamIntact() && g_SystemState.ReadFromSave() &&
                  StreamIntact() && g_VariableStore.ReadVariableStore(1) && StreamIntact();
    // Done even after a failed read, because ResetLiveGame assigned a fresh store.
    g_VariableStore.SystemState = &g_SystemState;
    intact = intact && g_Player.ReadFromSave() && StreamIntact() && ReadPicturesFromSave(1) &&
             StreamIntact() && LoadChangeableDbFromSave(g_ChangeableDatabase) && StreamIntact();

    // From here to the replay block the steps also run for a damaged save, with whatever was read.
    g_CurrentMap.RefreshRequested = 1;
    if (g_Player.InfoBytes.empty()) g_Player.InfoBytes.push_back(0);
    // Only the low byte is kept: 257 becomes 1, -1 becomes 255.
    g_Player.InfoBytes[0] = static_cast<std::uint8_t>(g_SystemState.PlayerShadow & 0xFF);
    // Rebuilds the run-time transition from the three saved settings, as the SetTransition command
    // does.
    g_RuntimeState.SetTransitionImage(g_SystemState.TransitionNumber, g_SystemState.TransitionFrames,
                                      g_SystemState.TransitionWait);
    for (std::size_t i = 0; i < g_SystemState.FontNames.size(); ++i)
        SetFontSlot(static_cast<std::int32_t>(i), g_SystemState.FontNames[i]);
    if (!g_TestPlay) g_TitleInfoMode = -10;

    // After damage the replay block is not read, and g_ReplayRecorder stays as it was.
    return intact && ReadReplayBlock(g_ReplayRecorder) && StreamIntact();
}

} // namespace

bool ReadSaveState(Game_SaveState& snapshot, int load, int replay) {
    (void)replay; // a replay load reads into the snapshot like a variable access
    // load wins over replay, and the snapshot argument is then left untouched.
    if (load) return ReadSectionsIntoLiveGame();
    return ReadSectionsIntoSnapshot(snapshot);
}
