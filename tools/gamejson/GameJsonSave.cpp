// Save files as JSON entries: read with the engine's save reader, which checks the whole file
// and renames nothing.

#include "GameJsonFields.h"

#include "data/DataPaths.h"
#include "data/DatabaseFiles.h"
#include "interpreter/InterpreterServices.h"
#include "interpreter/SaveFiles.h"

#include <filesystem>

namespace GameJson {

namespace {

namespace fs = std::filesystem;

// Turns the bytes of one save into a JSON entry. ReadSaveFile settles the data folder and checks
// that the project file is there, then, inside RunEngineReader, points the engine's globals at
// that folder, has a local snapshot filled and copies its variable store, database and replay into
// the entry. Those globals are shared state, so DataFolderScope must live through the whole read.
// A refused save leaves as an Error worded by RefusalText, never as a partial entry.
Json VariableStoreToJson(const Game_VariableStore& store) {
    Json json = Json::object();
    json["MapOverride"] = store.MapOverride;
    Json maps = Json::array();
    // An empty map or event still pushes an empty array, so a position in the JSON stays equal to
    // the index in the store.
    for (const auto& map : store.MapEventSelf) {
        Json events = Json::array();
        for (const auto& slots : map) events.push_back(IntList(slots));
        maps.push_back(std::move(events));
    }
    json["MapEventSelf"] = std::move(maps);
    Json groups = Json::array();
    for (const auto& group : store.IntGroups) groups.push_back(IntList(group));
    json["IntGroups"] = std::move(groups);
    json["Strings"] = TextList(store.Strings);
    Json commonInts = Json::array();
    for (const auto& slots : store.CommonSelfInts) commonInts.push_back(IntList(slots));
    json["CommonSelfInts"] = std::move(commonInts);
    Json commonStrings = Json::array();
    for (const auto& slots : store.CommonSelfStrings) commonStrings.push_back(TextList(slots));
    json["CommonSelfStrings"] = std::move(commonStrings);
    return json;
}

Json ReplayToJson(const Game_ReplayRecorder& recorder) {
    Json json = Json::object();
    json["CurrentMask"] = recorder.CurrentMask;
    json["CurrentRun"] = recorder.CurrentRun;
    json["EntryCodes"] = IntList(recorder.EntryCodes);
    json["EntryValues"] = IntList(recorder.EntryValues);
    json["ReadPosition"] = recorder.ReadPosition;
    json["PlayedFrames"] = recorder.PlayedFrames;
    return json;
}

// The switch has no default: Ok and a value outside the enum both reach the last return, so the
// result is never null.
const char* RefusalText(SaveReadResult result) {
    switch (result) {
    case SaveReadResult::TooShort:
        return "the file is too short for a save";
    case SaveReadResult::Damaged:
        return "the save is damaged (a marker, section or length does not fit)";
    case SaveReadResult::ForeignTitle:
        return "the save belongs to another game";
    case SaveReadResult::NewerVersion:
        return "the save was written by a newer version";
    case SaveReadResult::ChecksumMismatch:
        return "the checksum does not match: the save is damaged or was altered";
    case SaveReadResult::Ok:
        break;
    }
    return "the save cannot be read";
}

// Sets the data folder for the reader and puts it back afterwards.
class DataFolderScope {
public:
    // The initialiser list copies the old values before the body overwrites the two globals. The
    // runner is only remembered here, so that a change made to it during the scope is undone.
    explicit DataFolderScope(const std::string& dataFolder)
        : folder_(g_DataFolder), path_(g_DataPath), runner_(g_DispatchingRunner) {
        g_DataFolder = dataFolder;
        g_DataPath = dataFolder;
    }
    // Stack unwinding runs this too, so a refused save also puts the globals back.
    ~DataFolderScope() {
        g_DataFolder = folder_;
        g_DataPath = path_;
        g_DispatchingRunner = runner_;
    }
    // A copy would restore the globals a second time, possibly over newer values.
    DataFolderScope(const DataFolderScope&) = delete;
    DataFolderScope& operator=(const DataFolderScope&) = delete;

private:
    std::string folder_, path_;
    Game_EventRunner* runner_;
};

} // namespace

// Works on the path text alone, without touching the disk: "Game/Save/a.sav" gives "Game/Data/",
// while "Save/a.sav" or a bare "a.sav" gives the relative "Data/".
std::string SaveDataFolder(const std::string& savePath) {
    fs::path game = fs::path(savePath).parent_path().parent_path();
    return game.empty() ? std::string("Data/") : (game / "Data").string() + "/";
}

Json ReadSaveFile(std::vector<std::uint8_t> bytes, const std::string& path,
                  std::vector<std::string>& messages, const std::string& dataFolder) {
    std::string folder = dataFolder.empty() ? SaveDataFolder(path) : dataFolder;
    // The file name is appended directly to the folder, so the slash must be there.
    if (!folder.ends_with('/')) folder += '/';
    // The reader ends the process when this file is missing: look first.
    const std::string project = folder + ChangeableDbBaseName + DbProjectExtension;
    std::error_code error;
    // With the error code overload a failed lookup returns false instead of throwing, and ends in
    // the same message.
    if (!fs::is_regular_file(project, error))
        throw Error("a save needs the game's " + project + " (give the data folder with --data)");

    return RunEngineReader(messages, [&] {
        DataFolderScope scope(folder);
        Game_SaveState snapshot;
        SaveFileInfo info;
        // A save without a recording leaves the recorder as it is: empty, not the engine's seed.
        snapshot.ReplayRecorder = Game_ReplayRecorder{};
        // The lambda holds bytes by reference and gives them up here, so it is good for one run
        // only.
        SaveReadResult result = ReadSaveFileBytes(std::move(bytes), snapshot, info, nullptr);
        if (result != SaveReadResult::Ok) throw Error(RefusalText(result));
        Json entry = Json::object();
        entry["Kind"] = FileKindName(FileKind::Save);
        entry["Title"] = TextToJson(info.Title);
        entry["Version"] = info.Version;
        entry["Utf8"] = info.Utf8 != 0;
        entry["Seeds"] = IntList(info.Seeds, 3);
        Json data = Json::object();
        data["VariableStore"] = VariableStoreToJson(snapshot.VariableStore);
        data["ChangeableDatabase"] = ToJson(snapshot.ChangeableDatabase);
        data["Replay"] = ReplayToJson(snapshot.ReplayRecorder);
        entry["Data"] = std::move(data);
        return entry;
    });
}

} // namespace GameJson
