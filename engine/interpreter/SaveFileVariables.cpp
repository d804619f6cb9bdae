#include "interpreter/SaveFileVariables.h"

#include "core/RunValues.h"
#include "data/DataErrorReport.h"
#include "data/FileUtilities.h"
#include "interpreter/SaveFiles.h"
#include "translation/MessageTranslation.h"

#include <utility>

namespace {

// Relative self-variable ids mean nothing in a save file.
bool RefusedIntId(std::int32_t id) {
    return VarIdThisMapEventSelf.Contains(id) || VarIdThisCommonSelf.Contains(id);
}

bool RefusedStringId(std::int32_t id) {
    return VarIdThisCommonSelf.Contains(id);
}

// Loads the slot's file into its snapshot; when that leaves nothing loaded, the snapshot becomes
// an empty game state and the file is created empty at once. The path; empty when a file that is
// no save stays in the way (left as it is, without a write).
std::string PrepareSnapshotForWrite(std::int32_t slot, const std::string& name) {
    LoadGameFromFile(g_SaveCache, slot, 0, 0, name);
    std::string path = BuildSaveFilePath(slot, name);
    if (g_SaveCache.IsLoaded(path)) return path;
    // A damaged or foreign save was set aside by the load; an empty file is set aside here.
    if (!ClearWayForVariableWrite(g_SaveCache, path)) return {};

    Game_SaveState& snapshot = g_SaveCache.SnapshotFor(path);
    snapshot.MapState = Game_MapState();
    snapshot.VariableStore = Game_VariableStore();
    snapshot.Player = Game_Player();
    snapshot.SystemState = Game_SystemState();
    snapshot.PictureList = Game_PictureList();
    snapshot.ChangeableDatabase = Game_Database();
    snapshot.LinkParts();

    FileWriteResult written = FileWriteResult::Written;
    const GameFileName landing = WriteJudgedWhereItLands(GameFileUse::Write, [&] {
        CreateDirectoryPath(SaveFileGameName(path), g_GameFolder);
        written = ReplaceFileWhole(path, {});
    });
    if (written != FileWriteResult::Written) {
        // Said here, where the command stands; its deferred write says nothing more.
        ReportSaveNotWritten(path, written, landing);
        g_SaveCache.UnwrittenSaid.insert(path);
    }
    return path;
}

void FinishWrite(const std::string& path) {
    MarkDeferredSave(path);
    g_SaveCache.MissingFlags[path] = 0;
    g_SaveCache.LoadedFlags[path] = 1;
}

} // namespace

std::int32_t ReadSaveFileInt(std::int32_t slot, std::int32_t id, const std::string& name) {
    if (slot < 0 || RefusedIntId(id)) return 0;
    if (!LoadGameFromFile(g_SaveCache, slot, 0, 0, name)) return 0;
    Game_SaveState& snapshot = g_SaveCache.SnapshotFor(BuildSaveFilePath(slot, name));
    snapshot.LinkParts();
    return snapshot.VariableStore.ReadVariableInt(id, &snapshot.ChangeableDatabase);
}

std::string ReadSaveFileString(std::int32_t slot, std::int32_t id, const std::string& name) {
    if (slot < 0) return TranslateUiText(u"ERROR -1番目以下のデータを読みに行っています");
    if (RefusedStringId(id)) return std::string();
    if (!LoadGameFromFile(g_SaveCache, slot, 0, 0, name)) return std::string();
    Game_SaveState& snapshot = g_SaveCache.SnapshotFor(BuildSaveFilePath(slot, name));
    snapshot.LinkParts();
    return snapshot.VariableStore.ReadVariableString(id, &snapshot.ChangeableDatabase);
}

void WriteSaveFileInt(std::int32_t slot, std::int32_t id, std::int32_t value, const std::string& name) {
    if (RefusedIntId(id)) return;
    std::string path = PrepareSnapshotForWrite(slot, name);
    if (path.empty()) return;
    Game_SaveState& snapshot = g_SaveCache.SnapshotFor(path);
    snapshot.VariableStore.StoreVariableInt(id, value, &snapshot.ChangeableDatabase);
    FinishWrite(path);
}

void WriteSaveFileString(std::int32_t slot, std::int32_t id, const std::string& text,
                         const std::string& name) {
    if (RefusedStringId(id)) return;
    std::string path = PrepareSnapshotForWrite(slot, name);
    if (path.empty()) return;
    Game_SaveState& snapshot = g_SaveCache.SnapshotFor(path);
    snapshot.VariableStore.StoreVariableString(id, &snapshot.ChangeableDatabase, text);
    FinishWrite(path);
}

void MarkDeferredSave(const std::string& path) {
    g_SaveCache.DeferredWrites[path] = 1;
}

void ClearDeferredSave(Game_SaveCache& cache, const std::string& path) {
    auto found = cache.DeferredWrites.find(path);
    if (found != cache.DeferredWrites.end()) found->second = 0;
}

bool FlushDeferredSaves() {
    // The marks are taken out first: a failure report may flush again while this runs.
    std::map<std::string, std::int32_t> pending = std::exchange(g_SaveCache.DeferredWrites, {});
    for (const auto& [path, flag] : pending) {
        // A failed write is reported as a failed save is, not dropped silently; once, until the
        // file is written.
        if (flag == 1) WriteSaveFile(g_SaveCache, g_SaveCache.UnwrittenSaid.count(path) == 0 ? 1 : 0, path);
    }
    return true;
}
